#include "console/computer_group_item.h"
#include "console/computer_group_tree.h"
#include "console/computer_item.h"
#include "console/computer_tree.h"
#include "console/desktop_defaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace console {
namespace {

using proto::address_book::Computer;
using proto::address_book::ComputerGroup;

proto::desktop::Config desktopWithRatio(uint32_t ratio)
{
    proto::desktop::Config config;
    config.set_video_encoding(proto::desktop::VIDEO_ENCODING_ZSTD);
    config.set_compress_ratio(ratio);
    return config;
}

void setGroupConfig(ComputerGroup* group, bool inherit_creds, bool inherit_desktop, const char* user,
                    uint32_t manage_ratio)
{
    auto* config = group->mutable_config();
    config->mutable_inherit()->set_credentials(inherit_creds);
    config->mutable_inherit()->set_desktop_manage(inherit_desktop);
    config->mutable_inherit()->set_desktop_view(inherit_desktop);
    config->set_username(user);
    config->set_password(std::string(user) + "-pw");
    if (manage_ratio)
        *config->mutable_session_config()->mutable_desktop_manage() = desktopWithRatio(manage_ratio);
}

TEST(ComputerInheritanceTest, ComputersTakeWhatTheirFlagsSayFromTheNearestDefiningGroup)
{
    struct Case
    {
        const char* name;
        bool middle_inherits_creds;
        bool middle_inherits_desktop;
        bool leaf_inherits_creds;
        bool leaf_inherits_desktop;
        bool computer_has_inherit;
        bool computer_inherits;
        std::string user;          // Expected user name of the completed computer.
        uint32_t manage_ratio;     // Expected compress_ratio of its desktop-manage config.
    } cases[] = {
        // Both groups pass credentials and desktop up: the root's are taken.
        { "chain to root", true, true, true, true, true, true, "root", 3 },
        // The middle group defines them; the leaf passes up to it.
        { "middle defines", false, false, true, true, true, true, "middle", 5 },
        // The leaf defines credentials but no desktop config of its own: the defaults.
        { "leaf defines", true, true, false, false, true, true, "leaf", 8 },
        // The computer does not inherit: it keeps its own values.
        { "own values", true, true, true, true, true, false, "own", 20 },
        // No inherit message at all: nothing inherited.
        { "absent inherit", true, true, true, true, false, false, "own", 20 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ComputerGroup root;
        setGroupConfig(&root, false, false, "root", 3);
        ComputerGroup* middle = root.add_computer_group();
        setGroupConfig(middle, c.middle_inherits_creds, c.middle_inherits_desktop, "middle", 5);
        ComputerGroup* leaf = middle->add_computer_group();
        setGroupConfig(leaf, c.leaf_inherits_creds, c.leaf_inherits_desktop, "leaf", 0);
        Computer* computer = leaf->add_computer();
        computer->set_username("own");
        computer->set_password("own-pw");
        *computer->mutable_session_config()->mutable_desktop_manage() = desktopWithRatio(20);
        if (c.computer_has_inherit)
        {
            computer->mutable_inherit()->set_credentials(c.computer_inherits);
            computer->mutable_inherit()->set_desktop_manage(c.computer_inherits);
        }

        ComputerGroupItem root_item(&root, nullptr);
        auto* leaf_item = static_cast<ComputerGroupItem*>(root_item.child(0)->child(0));
        ComputerItem item(leaf->mutable_computer(0), leaf_item);
        const Computer completed = item.computerToConnect();
        EXPECT_EQ(completed.username(), c.user);
        EXPECT_EQ(completed.password(), c.user + "-pw");
        EXPECT_EQ(completed.session_config().desktop_manage().compress_ratio(), c.manage_ratio);
        // The book itself is never changed by completing a computer.
        EXPECT_EQ(computer->username(), "own");
    }
}

TEST(ComputerInheritanceTest, InheritedEmptyCredentialsReplaceTheComputersOwn)
{
    ComputerGroup root;
    root.mutable_config()->mutable_inherit()->set_credentials(false);
    Computer* computer = root.add_computer();
    computer->set_username("own");
    computer->mutable_inherit()->set_credentials(true);
    ComputerGroupItem root_item(&root, nullptr);
    ComputerItem item(computer, &root_item);
    EXPECT_EQ(item.computerToConnect().username(), "");
}

TEST(ComputerInheritanceTest, GroupsWithoutConfigurationGiveTheDefaultDesktopSettings)
{
    ComputerGroup root;
    ComputerGroupItem root_item(&root, nullptr);
    const auto inherited = root_item.inheritedConfig();
    proto::desktop::Config manage;
    fillDesktopManageDefaults(&manage);
    proto::desktop::Config view;
    fillDesktopViewDefaults(&view);
    EXPECT_EQ(inherited.session_config().desktop_manage().SerializeAsString(), manage.SerializeAsString());
    EXPECT_EQ(inherited.session_config().desktop_view().SerializeAsString(), view.SerializeAsString());
    EXPECT_EQ(manage.flags(), 271u);
    EXPECT_EQ(view.flags(), 12u);
}

TEST(ComputerItemTest, AddressColumnShowsHostIdsAddressesAndPorts)
{
    struct Case
    {
        const char* address;
        uint32_t port;
        const char* shown;
    } cases[] = {
        { "12345", 8050, "12345" },
        { "12345", 0, "12345" },
        { "", 0, "" },
        { "10.0.0.5", 8050, "10.0.0.5" },
        { "10.0.0.5", 8051, "10.0.0.5:8051" },
        { "10.0.0.5", 0, "" },
        { "fe80::1", 9000, "[fe80::1]:9000" },
        { "fe80::1", 8050, "[fe80::1]" },
        { "host.example", 65536 + 8050, "host.example" },
        { "bad host", 8050, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(ComputerItem::addressText(QString::fromUtf8(c.address), c.port), QString::fromUtf8(c.shown));
    }
}

TEST(ComputerItemTest, RowsShowCommentsOnOneLineAndSortNamesByNumber)
{
    ComputerGroup group;
    Computer* a = group.add_computer();
    a->set_name("pc10");
    a->set_comment("first line\nsecond line");
    Computer* b = group.add_computer();
    b->set_name("PC2");
    ComputerTree tree;
    tree.setColumnCount(6);
    ComputerGroupItem group_item(&group, nullptr);
    tree.addTopLevelItems(group_item.computerItems());
    tree.sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), "PC2");
    EXPECT_EQ(tree.topLevelItem(1)->text(2), "first line second line");
    EXPECT_NE(static_cast<ComputerItem*>(tree.topLevelItem(0))->computerId(),
              static_cast<ComputerItem*>(tree.topLevelItem(1))->computerId());
}

class GroupTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root_.set_name("book");
        ComputerGroup* a = root_.add_computer_group();
        a->set_name("A");
        a->add_computer()->set_name("a1");
        a->add_computer_group()->set_name("A-child");
        root_.add_computer_group()->set_name("B");
        root_item_ = new ComputerGroupItem(&root_, nullptr);
        tree_.addTopLevelItem(root_item_);
    }

    ComputerGroupItem* row(int index) { return static_cast<ComputerGroupItem*>(root_item_->child(index)); }

    ComputerGroup root_;
    ComputerGroupTree tree_;
    ComputerGroupItem* root_item_ = nullptr;
};

TEST_F(GroupTreeTest, GroupsCannotMoveIntoThemselvesOrTheirSubtreeAndTheRootNowhere)
{
    ComputerGroupItem* a = row(0);
    ComputerGroupItem* a_child = static_cast<ComputerGroupItem*>(a->child(0));
    ComputerGroupItem* b = row(1);
    EXPECT_FALSE(tree_.isAllowedDropTarget(a, a));
    EXPECT_FALSE(tree_.isAllowedDropTarget(a_child, a));
    EXPECT_FALSE(tree_.isAllowedDropTarget(nullptr, a));
    EXPECT_FALSE(tree_.isAllowedDropTarget(b, root_item_));
    EXPECT_TRUE(tree_.isAllowedDropTarget(b, a));
    EXPECT_TRUE(tree_.isAllowedDropTarget(root_item_, a_child));

    QSignalSpy dropped(&tree_, &ComputerGroupTree::sig_itemDropped);
    EXPECT_FALSE(tree_.moveGroup(a, a_child));
    EXPECT_FALSE(tree_.moveGroup(root_item_, b));
    EXPECT_EQ(dropped.count(), 0);
    EXPECT_EQ(root_.computer_group_size(), 2);
}

TEST_F(GroupTreeTest, MovingAGroupOntoASiblingTakesItsComputersAndSubgroups)
{
    QSignalSpy dropped(&tree_, &ComputerGroupTree::sig_itemDropped);
    ASSERT_TRUE(tree_.moveGroup(row(0), row(0 + 1)));
    EXPECT_EQ(dropped.count(), 1);

    ASSERT_EQ(root_.computer_group_size(), 1);
    const ComputerGroup& b = root_.computer_group(0);
    ASSERT_EQ(b.computer_group_size(), 1);
    EXPECT_EQ(b.computer_group(0).name(), "A");
    EXPECT_EQ(b.computer_group(0).computer(0).name(), "a1");
    EXPECT_EQ(b.computer_group(0).computer_group(0).name(), "A-child");

    ComputerGroupItem* b_row = row(0);
    ASSERT_EQ(b_row->childCount(), 1);
    auto* moved = static_cast<ComputerGroupItem*>(b_row->child(0));
    EXPECT_EQ(moved->computerGroup(), &b.computer_group(0));
    EXPECT_EQ(moved->childCount(), 1);
    EXPECT_EQ(tree_.currentItem(), moved);
}

TEST_F(GroupTreeTest, ComputersMoveToOtherGroupsButNotTheirOwn)
{
    ComputerGroupItem* a = row(0);
    ComputerGroupItem* b = row(1);
    ComputerItem item(a->computerGroup()->mutable_computer(0), a);

    EXPECT_FALSE(tree_.moveComputer(&item, a));
    EXPECT_EQ(a->computerGroup()->computer_size(), 1);

    QSignalSpy dropped(&tree_, &ComputerGroupTree::sig_itemDropped);
    ASSERT_TRUE(tree_.moveComputer(&item, b));
    EXPECT_EQ(dropped.count(), 1);
    EXPECT_EQ(a->computerGroup()->computer_size(), 0);
    ASSERT_EQ(b->computerGroup()->computer_size(), 1);
    EXPECT_EQ(b->computerGroup()->computer(0).name(), "a1");
    // The source group becomes current, so the tab shows the list the computer left.
    EXPECT_EQ(tree_.currentItem(), a);
}

TEST(ComputerTreeTest, EveryTreeHasItsOwnMimeType)
{
    ComputerTree first;
    ComputerTree second;
    EXPECT_TRUE(first.mimeType().startsWith("application/{"));
    EXPECT_NE(first.mimeType(), second.mimeType());
}

} // namespace
} // namespace console
