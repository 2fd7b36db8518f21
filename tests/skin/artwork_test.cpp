/*
 * Checks the committed skin pictures: the background sheet's transparent margins and dark progress
 * track, the opaque options panel, and that running the artwork generator into a temporary
 * directory reproduces each committed picture, each 2x variant and each icon within a small
 * tolerance. Drift reduces two same-sized images to a mean per-pixel difference and a percentage
 * of clearly differing pixels. The generator test bounds both numbers, so small rounding
 * differences pass and a changed picture fails.
 */
#include <QDir>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/skin/skin_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

struct PictureDrift {
    double meanLevels = 0;      // mean of each pixel's largest channel difference
    double visiblePercent = 0;  // pixels whose largest channel difference exceeds 16 levels
};

// Only a's size bounds the loops, so b must be at least as large; callers assert equal sizes
// first. Both images go to ARGB32 so palette and premultiplied pictures compare by the same four
// channels. Example: a pixel off by 10 in red and 20 in alpha gives d = 20, adds 20 to the sum and
// counts as visible.
PictureDrift Drift(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    long visible = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            sum += d;
            if (d > 16) ++visible;
        }
    }
    const double pixels = static_cast<double>(x.width()) * x.height();
    // Both results are per pixel: a 100 by 100 pair where every pixel differs by 1 level gives
    // meanLevels 1.0 and visiblePercent 0.
    return {sum / pixels, 100.0 * visible / pixels};
}

TEST(Artwork, SheetIsTransparentOutsideItsIrregularArt) {
    const QImage sheet = skintest::Sheet();
    int leftOfArt = 0, belowArt = 0;
    for (int y = 0; y < sheet.height(); ++y) {
        for (int x = 0; x < sheet.width(); ++x) {
            // Any nonzero alpha counts, so even a faint antialiased edge in the left 165 columns
            // or from row 558 down fails the test.
            const bool visible = qAlpha(sheet.pixel(x, y)) != 0;
            if (visible && x < 165) ++leftOfArt;
            if (visible && y >= 558) ++belowArt;
        }
    }
    EXPECT_EQ(leftOfArt, 0);
    EXPECT_EQ(belowArt, 0);
    // The picture's left edge is at 213 for most rows; the figure reaches out past it.
    int rowsReachingLeft = 0;
    // Counts rows where column 190, left of the picture's usual edge, is fully opaque; a count
    // from 1 to 99 means the figure reaches out over only part of the height.
    for (int y = 0; y < 558; ++y) {
        if (qAlpha(sheet.pixel(190, y)) == 255) ++rowsReachingLeft;
    }
    EXPECT_GT(rowsReachingLeft, 0);
    EXPECT_LT(rowsReachingLeft, 100);
    EXPECT_EQ(qAlpha(sheet.pixel(215, 300)), 255);
    EXPECT_EQ(qAlpha(sheet.pixel(1356, 300)), 255);
}

TEST(Artwork, SheetCarriesAnEmptyDarkProgressTrack) {
    const QImage sheet = skintest::Sheet();
    for (int y = 357; y < 373; ++y) {
        // Samples every seventh column across the track to keep the check quick; a gray level
        // under 70 counts as dark.
        for (int x = 303; x < 1299; x += 7) {
            const QRgb p = sheet.pixel(x, y);
            ASSERT_EQ(qAlpha(p), 255) << x << "," << y;
            EXPECT_LT(qGray(p), 70) << x << "," << y;
        }
    }
}

TEST(Artwork, OptionsPanelIsOpaque) {
    const QImage panel = skintest::Picture(6039);
    ASSERT_EQ(panel.size(), QSize(1145, 159));
    for (int y = 0; y < panel.height(); ++y) {
        for (int x = 0; x < panel.width(); ++x) ASSERT_EQ(qAlpha(panel.pixel(x, y)), 255);
    }
}

// The committed pictures are what the generator draws. Qt's rasteriser rounds a little
// differently from one processor to another, and palette pictures turn that into a few
// edge pixels of another palette entry; a changed shape, colour or word moves far more.
TEST(Artwork, GeneratorDrawsTheCommittedPictures) {
    testsupport::TempDir out;
    QProcess generator;
    generator.start(QString::fromStdString((testsupport::BuildDir() / "bin" / "morvane-artwork").string()),
                    {QString::fromStdString(out.str()), QString::fromStdString((out / "icon").string())});
    ASSERT_TRUE(generator.waitForFinished(60000));
    ASSERT_EQ(generator.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();

    const QDir committed(QString::fromStdString((testsupport::SourceDir() / "res" / "png").string()));
    const QStringList files = committed.entryList({QStringLiteral("*.png")}, QDir::Files);
    // Only committed files are iterated, so the exact count guards against a committed picture
    // going missing unnoticed.
    ASSERT_EQ(files.size(), 34);
    for (const QString& name : files) {
        const QImage mine(QString::fromStdString((out.path() / name.toStdString()).string()));
        const QImage theirs(committed.filePath(name));
        ASSERT_FALSE(mine.isNull()) << name.toStdString();
        EXPECT_EQ(mine.format(), theirs.format()) << name.toStdString();
        ASSERT_EQ(mine.size(), theirs.size()) << name.toStdString();
        const PictureDrift drift = Drift(mine, theirs);
        EXPECT_LT(drift.meanLevels, 2.0) << name.toStdString();
        EXPECT_LT(drift.visiblePercent, 3.0) << name.toStdString();
    }

    // The HiDPI variants: the same pictures at twice the pixels (the bars are stretched anyway).
    const QDir twice(committed.filePath(QStringLiteral("2x")));
    const QStringList twiceFiles = twice.entryList({QStringLiteral("*.png")}, QDir::Files);
    // Two fewer than the 1x set; each 2x file is also checked against its 1x namesake for exactly
    // double size and the same format.
    EXPECT_EQ(twiceFiles.size(), 32);
    for (const QString& name : twiceFiles) {
        const QImage mine(QString::fromStdString((out.path() / "2x" / name.toStdString()).string()));
        const QImage theirs(twice.filePath(name));
        const QImage single(committed.filePath(name));
        ASSERT_FALSE(mine.isNull()) << name.toStdString();
        ASSERT_EQ(theirs.size(), single.size() * 2) << name.toStdString();
        EXPECT_EQ(theirs.format(), single.format()) << name.toStdString();
        ASSERT_EQ(mine.size(), theirs.size()) << name.toStdString();
        const PictureDrift drift = Drift(mine, theirs);
        EXPECT_LT(drift.meanLevels, 2.0) << name.toStdString();
        EXPECT_LT(drift.visiblePercent, 3.0) << name.toStdString();
    }

    // The game's icon, one square picture per size of the icon theme.
    const QDir icons(QString::fromStdString((testsupport::SourceDir() / "res" / "icon").string()));
    const QStringList iconFiles = icons.entryList({QStringLiteral("*.png")}, QDir::Files);
    ASSERT_EQ(iconFiles.size(), 7);
    for (const QString& name : iconFiles) {
        const QImage mine(QString::fromStdString((out.path() / "icon" / name.toStdString()).string()));
        const QImage theirs(icons.filePath(name));
        ASSERT_FALSE(mine.isNull()) << name.toStdString();
        // Icon files are named by their width, so a file named 48.png must be 48 pixels wide;
        // section takes the text before the first dot.
        ASSERT_EQ(theirs.width(), name.section('.', 0, 0).toInt()) << name.toStdString();
        ASSERT_EQ(mine.size(), theirs.size()) << name.toStdString();
        const PictureDrift drift = Drift(mine, theirs);
        EXPECT_LT(drift.meanLevels, 2.0) << name.toStdString();
        EXPECT_LT(drift.visiblePercent, 3.0) << name.toStdString();
    }
}

}  // namespace
