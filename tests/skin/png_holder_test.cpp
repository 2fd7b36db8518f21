/*
 * Checks the PNG resource holder against a table of known artwork. Each id must load at the listed
 * width and height and have the listed stored colour type. Ids that are missing or not PNG
 * resources must leave the holder empty. Later tests check that loading again replaces the picture
 * and a failed load empties it, that alpha survives decoding, and that a cut copies pixels one to
 * one while an empty holder draws nothing.
 */
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <gtest/gtest.h>

#include "res/resources.h"
#include "skin/png_holder.h"
#include "tests/skin/skin_fixtures.h"

namespace {

// Reads the format from the raw resource bytes with QImageReader, which takes it from the PNG
// header, so the check does not depend on how the holder decodes.
QImage::Format StoredFormat(int id) {
    const auto bytes = res::FindResource("PNG", id);
    // The resource bytes are copied into a QByteArray so that QBuffer can read them.
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer, "png").imageFormat();
}

struct Artwork {
    int id;
    int width;
    int height;
    QImage::Format stored;  // RGBA, RGB or a palette
};

constexpr QImage::Format kRgba = QImage::Format_ARGB32;
constexpr QImage::Format kRgb = QImage::Format_RGB32;
constexpr QImage::Format kPalette = QImage::Format_Indexed8;

const Artwork kArtwork[] = {
    {6038, 1357, 719, kRgba},  {6039, 1145, 159, kRgb},    {6040, 19, 11, kPalette}, {6041, 19, 11, kPalette},
    {6042, 16, 16, kRgba},     {6081, 16, 16, kRgba},      {6080, 16, 16, kRgba},    {6067, 16, 16, kRgba},
    {6082, 16, 16, kRgba},     {6083, 16, 16, kRgba},      {6051, 253, 91, kRgba},   {6054, 253, 91, kRgba},
    {6052, 253, 91, kRgba},    {6043, 253, 91, kRgba},     {6046, 253, 91, kRgba},   {6044, 253, 91, kRgba},
    {6063, 253, 91, kRgba},    {6066, 253, 91, kRgba},     {6064, 253, 91, kRgba},   {6059, 253, 91, kRgba},
    {6062, 253, 91, kRgba},    {6060, 253, 91, kRgba},     {6047, 64, 64, kRgba},    {6050, 64, 64, kPalette},
    {6048, 64, 64, kRgba},     {6084, 238, 22, kRgba},     {6068, 39, 31, kRgba},    {6069, 39, 31, kRgba},
    {6071, 966, 12, kPalette}, {6072, 966, 3, kPalette},   {6055, 173, 75, kRgba},   {6058, 173, 75, kPalette},
    {6056, 173, 75, kRgba},    {6079, 704, 413, kPalette},
};

TEST(PngHolder, EveryArtworkLoadsAtItsSizeAndFormat) {
    for (const Artwork& a : kArtwork) {
        skin::CGdiPlusPngResource holder;
        // ASSERT ends the test at the first id that fails to load, since its size checks would
        // mean nothing.
        ASSERT_TRUE(holder.Load(a.id)) << a.id;
        EXPECT_EQ(holder.Width(), a.width) << a.id;
        EXPECT_EQ(holder.Height(), a.height) << a.id;
        EXPECT_EQ(StoredFormat(a.id), a.stored) << a.id;
    }
}

TEST(PngHolder, WhatIsNotAPngResourceLeavesTheHolderEmpty) {
    struct Case {
        int id;
        const char* type;
    } cases[] = {{1056, "PNG"}, {9999, "PNG"}, {1059, "JS"}, {1058, "CSS"}, {6038, "JS"}};
    for (const Case& c : cases) {
        skin::CGdiPlusPngResource holder;
        EXPECT_FALSE(holder.Load(c.id, c.type)) << c.id << " " << c.type;
        EXPECT_FALSE(holder.HasImage());
        EXPECT_EQ(holder.Width(), 0);
        EXPECT_EQ(holder.Height(), 0);
    }
}

TEST(PngHolder, LoadingAgainReplacesThePictureAndAFailureEmptiesIt) {
    skin::CGdiPlusPngResource holder;
    ASSERT_TRUE(holder.Load(6038));
    EXPECT_EQ(holder.Width(), 1357);
    ASSERT_TRUE(holder.Load(6040));
    EXPECT_EQ(holder.Width(), 19);
    EXPECT_EQ(holder.Height(), 11);
    // A failed load after a good one must drop the old picture rather than keep it.
    EXPECT_FALSE(holder.Load(1057));
    EXPECT_EQ(holder.Width(), 0);
    EXPECT_FALSE(holder.Load(1057));  // a second failure frees nothing twice
    EXPECT_EQ(holder.Image(), nullptr);
}

TEST(PngHolder, AlphaSurvivesDecoding) {
    const QImage sheet = skintest::Sheet();
    // (20, 20) is fully transparent in the sheet and (785, 150) is fully opaque.
    EXPECT_EQ(qAlpha(sheet.pixel(20, 20)), 0);
    EXPECT_EQ(qAlpha(sheet.pixel(785, 150)), 255);
    bool partial = false;  // the anti-aliased outline has pixels between the two
    // Scans row 124 from x 160 to 214 and stops at the first partly transparent pixel.
    for (int x = 160; x < 215 && !partial; ++x) {
        const int a = qAlpha(sheet.pixel(x, 124));
        partial = a > 0 && a < 255;
    }
    EXPECT_TRUE(partial);
}

TEST(PngHolder, CutCopiesPixelsUnscaledAndEmptyHoldersDrawNothing) {
    skin::CGdiPlusPngResource sheet;
    ASSERT_TRUE(sheet.Load(6038));
    QImage cut(50, 20, QImage::Format_ARGB32_Premultiplied);
    cut.fill(Qt::transparent);
    {
        QPainter p(&cut);
        // The source and destination rectangles are both 50×20, so the result must equal a plain
        // copy.
        sheet.DrawCut(p, QRect(700, 300, 50, 20), QRect(0, 0, 50, 20));
    }
    EXPECT_EQ(cut, sheet.Image()->copy(700, 300, 50, 20));

    skin::CGdiPlusPngResource empty;
    QImage untouched(10, 10, QImage::Format_ARGB32_Premultiplied);
    untouched.fill(Qt::transparent);
    const QImage before = untouched;
    {
        QPainter p(&untouched);
        // Both draw calls on an empty holder must leave the image exactly as it was.
        empty.DrawNatural(p);
        empty.DrawCut(p, QRect(0, 0, 10, 10), QRect(0, 0, 10, 10));
    }
    EXPECT_EQ(untouched, before);
}

}  // namespace
