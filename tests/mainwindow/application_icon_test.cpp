// The window's and the tray's icon: the game's icon, with a transparent background, at every size.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>

#include "app/application_icon.h"
#include "res/resources.h"

namespace {

TEST(ApplicationIcon, IsTheGamesIconWithTransparencyAtEverySize) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "application_icon_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    const QIcon icon = app::ApplicationIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
        const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(size, size));
        // The corners are see-through (at 16 pixels the shield's smoothed edge touches them), the
        // shield in the middle is not.
        EXPECT_LT(qAlpha(image.pixel(0, 0)), 40) << size;
        EXPECT_LT(qAlpha(image.pixel(size - 1, 0)), 40) << size;
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
        // Pixel for pixel the installed game icon of that size.
        const auto bytes = res::FindResource("ICON", size);
        QImage game;
        ASSERT_TRUE(game.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "png"));
        EXPECT_EQ(image, game.convertToFormat(QImage::Format_ARGB32)) << size;
    }
}

}  // namespace
