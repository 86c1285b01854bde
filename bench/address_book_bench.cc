// Opening an address book of 10,000 computers in 500 groups: read the file, derive the key,
// decrypt, parse and show it in an address-book tab, against reading and parsing the same book
// unencrypted (the baseline), both in the same process and run. The ratio in each line is
// time over baseline time (the baseline counter is measured in the same iteration).

#include "console/address_book_file.h"
#include "console/address_book_tab.h"
#include "base/crypto/data_cryptor_chacha20_poly1305.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int kGroups = 500;
constexpr int kComputersPerGroup = 20;
const QString kPassword = QStringLiteral("Bench-Passw0rd");

proto::address_book::Data makeBook()
{
    proto::address_book::Data data;
    auto* root = data.mutable_root_group();
    root->set_name("Benchmark book");
    for (int g = 0; g < kGroups; ++g)
    {
        auto* group = root->add_computer_group();
        group->set_name("Group " + std::to_string(g));
        group->set_expanded(g % 10 == 0);
        for (int c = 0; c < kComputersPerGroup; ++c)
        {
            auto* computer = group->add_computer();
            computer->set_name("Computer " + std::to_string(g) + "-" + std::to_string(c));
            computer->set_address("10." + std::to_string(g / 250) + "." + std::to_string(g % 250) + "." +
                                  std::to_string(c + 1));
            computer->set_port(8050);
            computer->set_username("user");
            computer->set_password("password");
            computer->set_comment("A computer in the benchmark book");
            computer->set_session_type(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
        }
    }
    return data;
}

struct Files
{
    QTemporaryDir dir;
    QString plain;
    QString sealed;
};

Files& files()
{
    static Files f = [] {
        Files result;
        const proto::address_book::Data data = makeBook();
        result.plain = result.dir.filePath("plain.kab");
        result.sealed = result.dir.filePath("sealed.kab");

        proto::address_book::File plain;
        plain.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_NONE);
        console::sealAddressBook(data, QByteArray(), &plain);
        console::writeAddressBookFile(plain, result.plain, nullptr);

        proto::address_book::File sealed;
        sealed.set_encryption_type(proto::address_book::ENCRYPTION_TYPE_CHACHA20_POLY1305);
        const QByteArray salt = console::newHashingSalt();
        sealed.set_hashing_salt(salt.toStdString());
        console::sealAddressBook(data, console::keyFromPassword(kPassword, salt), &sealed);
        console::writeAddressBookFile(sealed, result.sealed, nullptr);
        return result;
    }();
    return f;
}

// The baseline: the unencrypted file read and parsed into File and Data.
double parsePlainSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    QFile file(files().plain);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    proto::address_book::File parsed;
    parsed.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()));
    proto::address_book::Data data;
    data.ParseFromString(parsed.data());
    benchmark::DoNotOptimize(data);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, double measured, double baseline)
{
    state.counters["baseline_ms"] = benchmark::Counter(baseline * 1000 / state.iterations());
    state.counters["ratio_to_baseline"] = benchmark::Counter(measured / baseline);
}

void BM_ParsePlainBaseline(benchmark::State& state)
{
    double total = 0;
    for (auto _ : state)
        total += parsePlainSeconds();
    state.counters["ms"] = benchmark::Counter(total * 1000 / state.iterations());
}

// Open with the password (scrypt included), decrypt, parse and show the tab.
void BM_OpenDecryptShow(benchmark::State& state)
{
    double measured = 0;
    double baseline = 0;
    for (auto _ : state)
    {
        baseline += parsePlainSeconds();
        const auto start = std::chrono::steady_clock::now();
        console::LoadedBook book;
        console::readAddressBook(files().sealed, [] { return std::optional<QString>(kPassword); }, &book);
        auto* tab = new console::AddressBookTab(files().sealed, book.file, std::move(book.data), book.key);
        tab->show();
        QApplication::processEvents();
        measured += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        delete tab;
    }
    report(state, measured, baseline);
}

// The same without the key derivation (the key given), to show what the book itself costs.
void BM_DecryptShowWithKey(benchmark::State& state)
{
    QFile file(files().sealed);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    proto::address_book::File sealed;
    sealed.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()));
    const QByteArray key =
        console::keyFromPassword(kPassword, QByteArray::fromStdString(sealed.hashing_salt()));

    double measured = 0;
    double baseline = 0;
    for (auto _ : state)
    {
        baseline += parsePlainSeconds();
        const auto start = std::chrono::steady_clock::now();
        QFile in(files().sealed);
        in.open(QIODevice::ReadOnly);
        const QByteArray read = in.readAll();
        proto::address_book::File file_message;
        file_message.ParseFromArray(read.constData(), static_cast<int>(read.size()));
        QByteArray plain;
        base::DataCryptorChaCha20Poly1305 cryptor(key);
        cryptor.decrypt(QByteArrayView(file_message.data().data(), static_cast<qsizetype>(file_message.data().size())),
                        &plain);
        proto::address_book::Data data;
        data.ParseFromArray(plain.constData(), static_cast<int>(plain.size()));
        auto* tab = new console::AddressBookTab(files().sealed, file_message, std::move(data), key);
        tab->show();
        QApplication::processEvents();
        measured += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        delete tab;
    }
    report(state, measured, baseline);
}

BENCHMARK(BM_ParsePlainBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDecryptShow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptShowWithKey)->Unit(benchmark::kMillisecond);

} // namespace
