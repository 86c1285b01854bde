// A pseudo-terminal for a program that must believe it talks to a terminal (a shell with its
// prompt and line editing, a program that asks for a password). The parent keeps the master
// side, non-blocking; the child takes the slave side as its controlling terminal and its three
// standard descriptors. The slave belongs to the user the program runs as (mode 0620), as a
// terminal of a login does.
//
// Threading: one thread at a time; attachInChild in a forked child before exec only.

#ifndef BASE_SYS_PSEUDO_TERMINAL_H
#define BASE_SYS_PSEUDO_TERMINAL_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace base::sys {

class PseudoTerminal
{
public:
    ~PseudoTerminal();

    // A new terminal of |columns| x |rows| characters whose slave belongs to |owner_uid| (when
    // it differs from our own effective user). Null, with the reason logged, on failure.
    static std::unique_ptr<PseudoTerminal> open(uint16_t columns, uint16_t rows, uint32_t owner_uid);

    // The master side, non-blocking and closed at exec, for a read notifier.
    int masterFd() const { return master_; }
    // The slave's path ("/dev/pts/N").
    QString slaveName() const { return slave_name_; }

    // In the forked child, before exec (async-signal-safe calls only): a new Unix session whose
    // controlling terminal is the slave, which also becomes standard input, output and error.
    // False when one of the steps failed.
    bool attachInChild() const noexcept;
    // Once the child runs: the parent's copy of the slave goes, so that reading the master
    // ends when the last program on the terminal has closed it.
    void closeSlave();

    // Tells the terminal (and the programs on it, through SIGWINCH) its new size, each side
    // clamped to what a terminal can be (1..4096 characters).
    bool setSize(uint32_t columns, uint32_t rows);

    // What waits on the master, at most |max_bytes|; empty when nothing waits. |*ended| is set
    // when no program holds the terminal any more (or it failed).
    QByteArray read(qsizetype max_bytes, bool* ended);
    // Writes what the terminal takes now; returns the number of bytes taken (0 when it is
    // full), -1 when it failed.
    qint64 write(const char* data, qint64 size);

private:
    PseudoTerminal(int master, int slave, const QString& slave_name);

    int master_;
    int slave_;
    const QString slave_name_;

    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
};

} // namespace base::sys

#endif // BASE_SYS_PSEUDO_TERMINAL_H
