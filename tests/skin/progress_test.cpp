/*
 * Checks the progress bar's fill against its range and position. FilledWidth is 996 × (pos − low)
 * / (high − low), truncated, whichever way round the range was given. The fill never passes column
 * 996 whatever the control's width, and the rendered face is checked by counting columns with any
 * visible pixel. Positions outside the range are refused and the old position is kept. A bar whose
 * kind was never set fills nothing.
 */
#include <QWidget>
#include <gtest/gtest.h>

#include "skin/bmp_prog_ctrl.h"
#include "tests/skin/skin_fixtures.h"

namespace {

using skin::CBmpProgCtrl;

int VisibleColumns(const QImage& face) {
    int columns = 0;
    for (int x = 0; x < face.width(); ++x) {
        bool any = false;
        // A column counts once any pixel in it has non-zero alpha; the inner loop stops at the
        // first one it finds.
        for (int y = 0; y < face.height() && !any; ++y) any = qAlpha(face.pixel(x, y)) != 0;
        columns += any;
    }
    return columns;
}

struct Kind {
    skin::BarKind kind;
    int height;
    int imageId;
};
// Each bar kind is paired with its height and the picture id the head check reads.
const Kind kKinds[] = {{skin::BarKind::kDownload, 12, 6071}, {skin::BarKind::kExtract, 3, 6072}};

TEST(Progress, UpperBoundFillsAll996PixelsAndLowerBoundNothing) {
    for (const Kind& k : kKinds) {
        CBmpProgCtrl bar;
        bar.resize(1000, k.height);  // wider than the bar: nothing may spill past 996
        bar.SetBarKind(k.kind);
        bar.SetRange(0, 100);
        ASSERT_TRUE(bar.SetPos(100));
        EXPECT_EQ(bar.FilledWidth(), 996) << k.imageId;
        QImage face = bar.RenderFace();
        EXPECT_EQ(VisibleColumns(face), 996) << k.imageId;
        // Column 995 is the last filled column and 996 the first empty one.
        EXPECT_EQ(qAlpha(face.pixel(995, 0)), 255);
        EXPECT_EQ(qAlpha(face.pixel(996, 0)), 0);
        // the bright head of the picture ends the bar
        const QImage picture = skintest::Picture(k.imageId);
        // The right end of the fill must be more than 60 grey levels brighter than column 10 near
        // its start.
        EXPECT_GT(qGray(face.pixel(995, k.height / 2)), qGray(face.pixel(10, k.height / 2)) + 60) << k.imageId;
        EXPECT_GT(qGray(picture.pixel(picture.width() - 1, k.height / 2)), 180);

        ASSERT_TRUE(bar.SetPos(0));
        EXPECT_EQ(bar.FilledWidth(), 0);
        EXPECT_EQ(VisibleColumns(bar.RenderFace()), 0);
    }
}

TEST(Progress, FilledWidthIsTruncatedProportion) {
    struct Case {
        int lo, hi, pos, width;
    } cases[] = {{0, 100, 50, 498}, {100, 0, 50, 498}, {0, 100, 1, 9},
                 {0, 3, 1, 332},    {0, 3, 2, 664},    {10, 20, 15, 498}};
    // For example, 0..100 at 1 gives 996 × 1 / 100 = 9.96, truncated to 9; 0..3 at 2 gives 1992 /
    // 3 = 664.
    for (const Case& c : cases) {
        CBmpProgCtrl bar;
        bar.SetBarKind(skin::BarKind::kDownload);
        bar.SetRange(c.lo, c.hi);
        ASSERT_TRUE(bar.SetPos(c.pos));
        EXPECT_EQ(bar.FilledWidth(), c.width) << c.lo << ".." << c.hi << " @" << c.pos;
    }
}

TEST(Progress, PositionsOutsideTheRangeAreRefused) {
    CBmpProgCtrl bar;
    bar.SetRange(100, 0);  // the same as (0, 100)
    ASSERT_TRUE(bar.SetPos(40));
    // Every refused position must leave the last accepted one, 40, in place.
    for (int refused : {-1, 101, 1000, -1000}) {
        EXPECT_FALSE(bar.SetPos(refused)) << refused;
        EXPECT_EQ(bar.GetPos(), 40);
    }
    EXPECT_TRUE(bar.SetPos(0));
    EXPECT_TRUE(bar.SetPos(100));
    EXPECT_EQ(bar.GetPos(), 100);
}

TEST(Progress, DefaultRangeIsOneToAHundred) {
    CBmpProgCtrl bar;
    // 0 lies below the default range of 1 to 100, so it is refused.
    EXPECT_FALSE(bar.SetPos(0));
    EXPECT_TRUE(bar.SetPos(1));
    EXPECT_TRUE(bar.SetPos(100));
}

TEST(Progress, NoKindEmptyRangeOrNarrowedRangeStayWithinTheBar) {
    // No kind was ever set, so even a full position fills nothing.
    CBmpProgCtrl never;
    never.resize(996, 12);
    never.SetRange(0, 100);
    never.SetPos(100);
    EXPECT_EQ(never.FilledWidth(), 0);
    EXPECT_EQ(VisibleColumns(never.RenderFace()), 0);

    CBmpProgCtrl empty;
    empty.SetBarKind(skin::BarKind::kDownload);
    // A range of a single value has no span, and the fill stays 0.
    empty.SetRange(5, 5);
    ASSERT_TRUE(empty.SetPos(5));
    EXPECT_EQ(empty.FilledWidth(), 0);

    CBmpProgCtrl narrowed;
    narrowed.SetBarKind(skin::BarKind::kExtract);
    narrowed.SetRange(0, 100);
    narrowed.SetPos(100);
    narrowed.SetRange(0, 10);  // the position is now past the end
    // The width is held at 996 even though the position now lies past the end of the range.
    EXPECT_EQ(narrowed.FilledWidth(), 996);
    narrowed.SetRange(200, 300);  // and now before the start
    EXPECT_EQ(narrowed.FilledWidth(), 0);
}

}  // namespace
