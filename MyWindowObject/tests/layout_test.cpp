// Layout arithmetic of rows and columns, measured and placed with window-less leaf items whose
// rectangles are read back after placement.
#include "MyWindowObject/Composiers.h"

#include <gtest/gtest.h>

#include <vector>

namespace MyWindowObject {
namespace {

// A leaf that places itself the way a control does: a fixed axis keeps its size.
struct Leaf : CommonObject {
    // Follows the size rule of WindowObject::place but ignores the clip, so in_view is left
    // untouched and cannot be tested with this type.
    void place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect&) override
    {
        x = px;
        y = py;
        if (!is_width_fixed())
            width = w;
        if (!is_height_fixed())
            height = h;
    }
    bool apply_placement(bool) override { return true; }
};

// The size modes keep their defaults, which makes both axes fixed; a test that wants an axis to
// stretch sets its mode afterwards.
std::shared_ptr<Leaf> fixed_leaf(std::uint32_t w, std::uint32_t h)
{
    auto leaf = std::make_shared<Leaf>();
    leaf->width = w;
    leaf->height = h;
    return leaf;
}

// Stretchable along the width with `mode`, fixed height 10.
std::shared_ptr<Leaf> stretch_leaf(std::uint32_t mode, std::uint32_t min = 0)
{
    auto leaf = fixed_leaf(0, 10);
    leaf->width_mode = mode;
    leaf->minimum_width = min;
    // A minimum of 0 is stored as having none, so stretch_leaf(1) also covers the case without a
    // minimum.
    leaf->has_min_width = min != 0;
    return leaf;
}

// Large enough that the corners of the items placed in these tests fall inside it.
const ClipRect kWholeScreen{0, 0, 10000, 10000, true};

struct Child {
    std::uint32_t mode;  // 0: fixed
    std::uint32_t size;  // fixed width, or minimum width when stretchable
};

// One row to lay out; widths and xs hold the expected results in the order of children, so the
// three vectors must have equal length.
struct RowCase {
    const char* name;
    std::uint32_t row_width;
    std::vector<Child> children;
    std::vector<std::uint32_t> widths;
    std::vector<std::int32_t> xs;
};

// GoogleTest finds this by overload and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class RowSharing : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowSharing, ChildrenGetMinimumPlusWeightedShare)
{
    const RowCase& c = GetParam();
    auto row = std::make_shared<HorisontalComposier>();
    std::vector<std::shared_ptr<Leaf>> leaves;
    for (const Child& wanted : c.children) {
        leaves.push_back(wanted.mode == 0 ? fixed_leaf(wanted.size, 10) : stretch_leaf(wanted.mode, wanted.size));
        // Children are added one call at a time, so the case also relies on add_children appending
        // and keeping the earlier ones.
        row->add_children({leaves.back()});
    }
    row->place(0, 0, c.row_width, 40, kWholeScreen);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        EXPECT_EQ(leaves[i]->width, c.widths[i]) << "child " << i;
        EXPECT_EQ(leaves[i]->x, c.xs[i]) << "child " << i;
    }
}

// The share per weight is the extra space divided by the sum of weights, rounded down: modes 1 and
// 2 weigh 2, mode 3 weighs 1, mode 4 weighs 4. The rest goes to the last stretchable child only
// when it is below that share. The x values add up from the left margin: 5, 5 + 50 = 55, 55 + 92 =
// 147.
INSTANTIATE_TEST_SUITE_P(Cases, RowSharing,
                         ::testing::Values(
                             // inner 190, need 50, extra 140, weights 2 + 1, per 46: 92, then 46 plus the rest 2.
                             RowCase{"FixedAndModes1And3", 200, {{0, 50}, {1, 0}, {3, 0}}, {50, 92, 48}, {5, 55, 147}},
                             // extra 11 over weights 2 + 2: per 2, each gets 4; the rest 3 is not below per, unused.
                             RowCase{"RestNotBelowPerStaysUnused", 21, {{1, 0}, {2, 0}}, {4, 4}, {5, 9}},
                             // Minimums come first: need 10, extra 30, per 7; 10 + 14, then 0 + 14 plus the rest 2.
                             RowCase{"MinimumPlusShare", 50, {{1, 10}, {1, 0}}, {24, 16}, {5, 29}},
                             // Weight 4 takes four times the weak stretch.
                             RowCase{"Mode4AgainstWeakStretch", 60, {{4, 0}, {3, 0}}, {40, 10}, {5, 45}},
                             // Only fixed children: they keep their sizes and the space stays empty at the end.
                             RowCase{"NoStretchableChild", 200, {{0, 30}, {0, 40}}, {30, 40}, {5, 35}},
                             // Narrower than its two margins: the children keep the whole width and start at x.
                             RowCase{"NarrowerThanMargins", 8, {{1, 0}}, {8}, {0}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Same numbers as FixedAndModes1And3, turned by 90 degrees: inner 190, fixed 50, extra 140, per
// 46. The weak child starts at 5 + 50 + 92 = 147.
TEST(ColumnSharing, MirrorsTheRowAlongTheHeight)
{
    auto column = std::make_shared<VerticalComposier>();
    auto fixed = fixed_leaf(20, 50);
    auto strong = fixed_leaf(20, 0);
    strong->height_mode = 1;
    auto weak = fixed_leaf(20, 0);
    weak->height_mode = 3;
    column->add_children({fixed, strong, weak});
    column->place(0, 0, 100, 200, kWholeScreen);
    EXPECT_EQ(fixed->height, 50u);
    EXPECT_EQ(strong->height, 92u);
    EXPECT_EQ(weak->height, 48u);
    EXPECT_EQ(weak->y, 147);
    EXPECT_EQ(fixed->x, 5 + (90 - 20) / 2) << "a fixed width is centred by default";
}

// Without children a composer keeps the extent offered along its own axis and drops the other to
// 0, its margins included.
TEST(EmptyComposer, EndsWithNoCrossExtent)
{
    HorisontalComposier row;
    row.place(3, 4, 100, 30, kWholeScreen);
    EXPECT_EQ(row.height, 0u);
    EXPECT_EQ(row.width, 100u);
    VerticalComposier column;
    column.place(3, 4, 100, 30, kWholeScreen);
    EXPECT_EQ(column.width, 0u);
    EXPECT_EQ(column.height, 30u);
}

struct AlignCase {
    std::uint32_t align;
    std::int32_t offset;  // below (right of) the inner edge
};

class CrossAlignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(CrossAlignment, FixedChildSitsWhereItsAlignmentSays)
{
    // Inner extent 30 (40 minus margins 5 + 5), child 20.
    auto row = std::make_shared<HorisontalComposier>();
    auto in_row = fixed_leaf(10, 20);
    in_row->cross_align_v = GetParam().align;
    row->add_children({in_row});
    row->place(0, 100, 100, 40, kWholeScreen);
    EXPECT_EQ(in_row->y, 100 + 5 + GetParam().offset);

    auto column = std::make_shared<VerticalComposier>();
    auto in_column = fixed_leaf(20, 10);
    in_column->cross_align_h = GetParam().align;
    column->add_children({in_column});
    column->place(100, 0, 40, 100, kWholeScreen);
    EXPECT_EQ(in_column->x, 100 + 5 + GetParam().offset);
}

// With 30 - 20 = 10 spare, alignment 0 centres the child at 5, 2 pushes it to the far edge at 10,
// and 1 keeps it at the near edge.
INSTANTIATE_TEST_SUITE_P(Cases, CrossAlignment, ::testing::Values(AlignCase{0, 5}, AlignCase{2, 10}, AlignCase{1, 0}));

TEST(RowMeasurement, MinimumsIncludeMarginsAndTallestChild)
{
    auto row = std::make_shared<HorisontalComposier>();
    row->add_children({fixed_leaf(30, 20), stretch_leaf(1, 7), fixed_leaf(40, 12)});
    // Along the row the widths add up, with the stretchable child counted by its minimum: 10 + 30
    // + 7 + 40 = 87. Across it only the tallest child counts, 20 + 10 = 30.
    EXPECT_EQ(row->min_width(), 10u + 30 + 7 + 40);
    EXPECT_EQ(row->min_height(), 20u + 10);
    EXPECT_EQ(row->width, row->min_width()) << "add_children sizes the row to its minimum";
    EXPECT_EQ(row->height, row->min_height());

    row->height_mode = 0;
    row->fixed_height_value = 50;
    // The fields are written directly, so the minimum measured above has to be dropped by hand
    // before min_height can see them. The content needs 30, and the fixed value 50 wins.
    row->invalidate_all();
    EXPECT_EQ(row->min_height(), 50u) << "a fixed cross extent is floored by fixed_height_value";
}

TEST(AddChildren, ChildAlreadyPresentIsNotAddedAgain)
{
    auto row = std::make_shared<HorisontalComposier>();
    auto a = fixed_leaf(10, 10);
    auto b = fixed_leaf(20, 10);
    row->add_children({a, b});
    // The second call names the children in reverse, which shows that a repeated child neither
    // duplicates nor changes places. The width stays 10 + 10 + 20 = 40.
    row->add_children({b, a});
    ASSERT_EQ(row->children.size(), 2u);
    EXPECT_EQ(row->children[0], a);
    EXPECT_EQ(row->children[1], b);
    EXPECT_EQ(row->min_width(), 40u);
}

TEST(AddChildren, MovingAChildTakesItOutOfItsPreviousComposer)
{
    auto first = std::make_shared<HorisontalComposier>();
    auto second = std::make_shared<VerticalComposier>();
    auto leaf = fixed_leaf(30, 30);
    first->add_children({leaf});
    // No remove call comes first: adding to the second composer has to unlink the leaf from the
    // first, or both would list it while it has one parent pointer.
    second->add_children({leaf});
    EXPECT_TRUE(first->children.empty());
    EXPECT_EQ(first->width, 10u) << "the old composer shrinks to its margins";
    EXPECT_EQ(leaf->parent, second.get());
}

TEST(RemoveChildren, SizesFollowAndParentLinksAreCleared)
{
    auto row = std::make_shared<HorisontalComposier>();
    auto a = fixed_leaf(10, 10);
    auto b = fixed_leaf(20, 30);
    row->add_children({a, b});
    row->remove_child(a);
    // What remains is b with its 20 plus the two margins of 5. After the last child is gone only
    // the margins are left on both axes.
    EXPECT_EQ(row->width, 30u);
    row->remove_all_children();
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_EQ(row->width, 10u);
    EXPECT_EQ(row->height, 10u);
}

TEST(ClearMargins, ComposerShrinksToItsChildren)
{
    auto column = std::make_shared<VerticalComposier>();
    column->add_children({fixed_leaf(30, 20), fixed_leaf(10, 5)});
    column->clear_margins();
    // The column is as wide as its widest child, 30, and as high as both together, 20 + 5, with
    // nothing added around them.
    EXPECT_EQ(column->width, 30u);
    EXPECT_EQ(column->height, 25u);
}

// The parent link is a plain pointer. The leaf is still held by the test after the row dies, so
// the row must clear the link or it would dangle.
TEST(Destruction, ChildrenOutliveTheirComposerWithoutAParent)
{
    auto leaf = fixed_leaf(10, 10);
    {
        auto row = std::make_shared<HorisontalComposier>();
        row->add_children({leaf});
    }
    EXPECT_EQ(leaf->parent, nullptr);
}

TEST(CacheInvalidation, ChildSizeChangeReachesTheRoot)
{
    auto root = std::make_shared<VerticalComposier>();
    auto row = std::make_shared<HorisontalComposier>();
    auto leaf = fixed_leaf(40, 20);
    row->add_children({leaf});
    root->add_children({row});
    // These reads matter as much as the later ones: they fill the cached minimums, without which
    // the test would pass even if invalidation stopped halfway. The two tens are the margins of
    // the row and of the root.
    ASSERT_EQ(root->min_width(), 40u + 10 + 10);
    ASSERT_EQ(root->min_height(), 20u + 10 + 10);

    leaf->width = 70;
    leaf->height = 30;
    leaf->invalidate_all();
    EXPECT_EQ(root->min_width(), 70u + 10 + 10);
    EXPECT_EQ(root->min_height(), 30u + 10 + 10);
    // With nothing to share out, the call returns the bare minimum.
    std::uint32_t share = 0;
    EXPECT_EQ(root->take_height_share(share), 30u + 10 + 10) << "the floored minimum is refreshed too";
}

TEST(Springs, TakeTheOfferedExtentAlongTheirAxisOnly)
{
    auto column = std::make_shared<VerticalComposier>();
    auto spring = make_vertical_spring();
    column->add_children({fixed_leaf(50, 10), spring});
    // Child 10, spring 5 and margins 10: the spring from make_vertical_spring brings a minimum
    // height of 5.
    EXPECT_EQ(column->min_height(), 10u + 5 + 10);
    EXPECT_EQ(column->min_width(), 50u + 10) << "a vertical spring needs no width";
    column->place(0, 0, 60, 100, kWholeScreen);
    // Of the 100 offered, 10 go to the margins and 10 to the fixed leaf, so the spring gets 80 and
    // begins right under the leaf at 5 + 10.
    EXPECT_EQ(spring->height, 100u - 10 - 10);
    EXPECT_EQ(spring->y, 15);

    auto row = std::make_shared<HorisontalComposier>();
    auto gap = std::make_shared<MyHorizontalSpring>();
    gap->width_mode = 1;
    // A deliberately large height: if the row counted it, min_height would be 109 and not 10.
    gap->height = 99;
    auto separator = std::make_shared<VerticalSeparator>();
    separator->width = 3;
    row->add_children({gap, separator});
    EXPECT_EQ(row->min_height(), 10u) << "a horizontal spring needs no height";
    row->place(0, 0, 50, 20, kWholeScreen);
    // The inner width is 50 - 10 = 40; the separator keeps 3 and the spring gets 37, which puts
    // the separator at 5 + 37 = 42.
    EXPECT_EQ(gap->width, 37u);
    EXPECT_EQ(separator->x, 42);
    EXPECT_EQ(separator->width, 3u);
}

TEST(LeafDefaults, ShareAndMinimumFollowThePolicy)
{
    auto stretch = stretch_leaf(1, 10);
    std::uint32_t share = 25;
    // A stretchable leaf takes the whole share on top of its minimum, 10 + 25 = 35, and sets the
    // caller's variable to 0. A fixed leaf returns its own size and leaves the share for others.
    EXPECT_EQ(stretch->take_width_share(share), 35u);
    EXPECT_EQ(share, 0u);
    auto fixed = fixed_leaf(40, 10);
    share = 25;
    EXPECT_EQ(fixed->take_width_share(share), 40u);
    EXPECT_EQ(share, 25u);
    EXPECT_EQ(stretch_leaf(1)->min_width(), 0u);
}

TEST(ClipRect, TopLeftCornerOnTheEdgesIsInside)
{
    // The far edges belong to the area, so 100 is inside and 101 is not. An invalid clip contains
    // no point, whatever its numbers say.
    const ClipRect clip{0, 0, 100, 50, true};
    EXPECT_TRUE(clip.contains(100, 50));
    EXPECT_TRUE(clip.contains(0, 0));
    EXPECT_FALSE(clip.contains(101, 0));
    EXPECT_FALSE(clip.contains(-1, 0));
    EXPECT_FALSE((ClipRect{0, 0, 100, 50, false}).contains(10, 10));
}

TEST(ControlIdentifiers, SmallestFreeNumberIsReused)
{
    // Expecting 1, 2 and 3 requires that no number is held when the test starts, so a control
    // leaked by an earlier test in the same process would break it.
    const std::int32_t a = allocate_control_id();
    const std::int32_t b = allocate_control_id();
    const std::int32_t c = allocate_control_id();
    EXPECT_EQ((std::vector<std::int32_t>{a, b, c}), (std::vector<std::int32_t>{1, 2, 3}));
    release_control_id(b);
    EXPECT_EQ(allocate_control_id(), 2);
    // 1, 2 and 3 are taken again after the reuse, so the next free number is 4.
    EXPECT_EQ(allocate_control_id(), 4);
    // The numbers are shared by the whole process; giving them back lets a later test start from 1
    // again.
    for (std::int32_t id : {1, 2, 3, 4})
        release_control_id(id);
}

}  // namespace
}  // namespace MyWindowObject
