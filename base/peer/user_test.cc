#include "base/peer/user.h"
#include "base/peer/user_list.h"

#include "base/crypto/scoped_log_capture.h"
#include "proto/router_admin.pb.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(UserTest, UserNameRules)
{
    struct Case
    {
        QString name;
        bool valid;
    } const cases[] = {
        { "", false },
        { QString(64, 'a'), true },
        { QString(65, 'a'), false },
        { "john.doe-2_x@example", true },
        { QString::fromUtf8("Иван"), true },
        { "john doe", false },
        { "john+doe", false },
        { "john/doe", false },
        { "john\\doe", false },
        { "john:doe", false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(User::isValidUserName(c.name), c.valid);
    }
}

TEST(UserTest, SafePasswordRules)
{
    struct Case
    {
        QString password;
        bool safe;
    } const cases[] = {
        { "Abc1234", false },
        { "Abcd1234", true },
        { "abcd1234", false },
        { "ABCD1234", false },
        { "Abcdefgh", false },
        { "Ab1 !?#$", true },
        { QString::fromUtf8("Пароль12"), true },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.password.toStdString());
        EXPECT_EQ(User::isSafePassword(c.password), c.safe);
    }
}

TEST(UserTest, CreateMakesFreshSaltsAndRefusesEmptyInput)
{
    const User first = User::create("alice", "Secret123");
    const User second = User::create("alice", "Secret123");
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.group, "4096");
    EXPECT_EQ(first.salt.size(), 64);
    EXPECT_EQ(first.sessions, 0u);
    EXPECT_EQ(first.flags, 0u);
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.verifier, second.verifier);

    for (const auto& [name, password] : { std::pair<QString, QString>{ "alice", "" },
                                          std::pair<QString, QString>{ "", "Secret123" } })
    {
        ScopedLogCapture log;
        EXPECT_FALSE(User::create(name, password).isValid());
        EXPECT_TRUE(log.contains("Empty user name or password"));
    }
}

TEST(UserTest, SerializeRoundTrip)
{
    User user = User::create(QString::fromUtf8("Jürgen"), "Secret123");
    user.entry_id = 42;
    user.sessions = 5;
    user.flags = User::FLAG_ENABLED;

    std::string bytes;
    ASSERT_TRUE(user.serialize().SerializeToString(&bytes));
    proto::router::User parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));

    const User copy = User::parseFrom(parsed);
    EXPECT_EQ(copy.entry_id, 42);
    EXPECT_EQ(copy.name, user.name);
    EXPECT_EQ(copy.group, user.group);
    EXPECT_EQ(copy.salt, user.salt);
    EXPECT_EQ(copy.verifier, user.verifier);
    EXPECT_EQ(copy.sessions, 5u);
    EXPECT_EQ(copy.flags, 1u);
}

TEST(UserListTest, NamesMatchCaseInsensitively)
{
    std::unique_ptr<UserList> list = UserList::createEmpty();

    User bob = User::create("bob", "Secret123");
    bob.sessions = 1;
    list->add(bob);

    User big_bob = User::create("BOB", "Other1234");
    big_bob.sessions = 2;
    list->add(big_bob);

    ASSERT_EQ(list->list().size(), 1);
    const User found = list->find("Bob");
    EXPECT_EQ(found.name, "BOB");
    EXPECT_EQ(found.sessions, 2u);

    list->add(User::create(QString::fromUtf8("ÉVA"), "Secret123"));
    EXPECT_TRUE(list->find(QString::fromUtf8("éva")).isValid());
    EXPECT_FALSE(list->find("carol").isValid());
}

TEST(UserListTest, InvalidRecordsAreIgnored)
{
    UserList list;
    User broken = User::create("dave", "Secret123");
    broken.verifier.clear();
    list.add(broken);
    list.add(User());
    EXPECT_TRUE(list.list().isEmpty());

    list.setSeedKey("seed");
    EXPECT_EQ(list.seedKey(), QByteArray("seed"));
}

} // namespace
} // namespace base
