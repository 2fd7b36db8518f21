/*
 * Command-line tool that renders the skin's pictures, and optionally the game icon, to PNG files.
 * Pictures pairs each file id with its save kind and drawing function. main walks that list twice:
 * at scale 1 into the output folder, and at scale 2 into its 2x subfolder, skipping entries with
 * twice cleared. It then resets the scale and draws one icon file per size. The exit code is 0
 * only when every file was written.
 */
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <functional>

#include "art_kit.h"
#include "artwork.h"
#include "png_formats.h"

// Draws every PNG of the skin into the folder given on the command line (res/png when run
// from the top of the repository), and the game's icon in several sizes into the second folder
// when one is given (res/icon). The same fonts give the same files on every run.
namespace {

struct Picture {
    // The file name stem: id 6051 is written as 6051.png.
    int id;
    // Passed to SavePng to choose how the file is encoded.
    artwork::PngKind kind;
    // Called at save time, so it draws at whatever scale SetScale last set.
    std::function<QImage()> draw;
    bool twice = true;  // also drawn at 2x for HiDPI screens (the bars are drawn pixel by pixel)
};

std::vector<Picture> Pictures() {
    using artwork::Look;
    using K = artwork::PngKind;
    // Ids are used only as file names, so order does not matter, but a repeated id would overwrite
    // the earlier file.
    std::vector<Picture> list = {
        {6038, K::Rgba, artwork::DrawBackgroundSheet},
        {6039, K::Rgb, artwork::DrawOptionsPanel},
        {6040, K::Palette, [] { return artwork::DrawChevron(true); }},
        {6041, K::Palette, [] { return artwork::DrawChevron(false); }},
        {6042, K::Rgba, [] { return artwork::DrawCross(Look::Normal); }},
        {6081, K::Rgba, [] { return artwork::DrawCross(Look::Hover); }},
        {6080, K::Rgba, [] { return artwork::DrawCross(Look::Pressed); }},
        {6067, K::Rgba, [] { return artwork::DrawDash(Look::Normal); }},
        {6082, K::Rgba, [] { return artwork::DrawDash(Look::Hover); }},
        {6083, K::Rgba, [] { return artwork::DrawDash(Look::Pressed); }},
        {6047, K::Rgba, [] { return artwork::DrawBrowseSquare(Look::Normal); }},
        {6050, K::Palette, [] { return artwork::DrawBrowseSquare(Look::Hover); }},
        {6048, K::Rgba, [] { return artwork::DrawBrowseSquare(Look::Pressed); }},
        {6084, K::Rgba, artwork::DrawAgreementLink},
        {6068, K::Rgba, [] { return artwork::DrawCheckSquare(false); }},
        {6069, K::Rgba, [] { return artwork::DrawCheckSquare(true); }},
        {6071, K::Palette, artwork::DrawDownloadBar, false},
        {6072, K::Palette, artwork::DrawExtractBar, false},
        {6055, K::Rgba, [] { return artwork::DrawIKnowPlate(Look::Normal); }},
        {6058, K::Palette, [] { return artwork::DrawIKnowPlate(Look::Hover); }},
        {6056, K::Rgba, [] { return artwork::DrawIKnowPlate(Look::Pressed); }},
        {6079, K::Palette, artwork::DrawDarkPanel},
    };
    // Each plate row yields three entries, one per Look, all drawn by DrawGoldPlate with that
    // caption.
    const struct {
        const char* caption;
        int normal, hover, pressed;
    } plates[] = {{"INSTALL", 6051, 6054, 6052},
                  {"CONTINUE", 6043, 6046, 6044},
                  {"PLAY NOW", 6063, 6066, 6064},
                  {"PAUSE", 6059, 6062, 6060}};
    for (const auto& plate : plates) {
        const QString caption = QString::fromLatin1(plate.caption);
        // The caption is captured by value, so each closure keeps its own QString after the loop
        // moves on.
        list.push_back({plate.normal, K::Rgba, [caption] { return artwork::DrawGoldPlate(caption, Look::Normal); }});
        list.push_back({plate.hover, K::Rgba, [caption] { return artwork::DrawGoldPlate(caption, Look::Hover); }});
        list.push_back({plate.pressed, K::Rgba, [caption] { return artwork::DrawGoldPlate(caption, Look::Pressed); }});
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the tool run without a display, and a value already set in the
    // environment is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object must exist before LoadFonts uses QFontDatabase.
    QGuiApplication app(argc, argv);
    // Usage errors exit with 2, and every other failure exits with 1.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [ICON_FOLDER]\n", argv[0]);
        return 2;
    }
    if (!artwork::LoadFonts()) {
        std::fprintf(stderr, "morvane-artwork: the Noto Serif Bold font is missing (fonts-noto-core)\n");
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates any missing parent folders.
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "morvane-artwork: cannot create %s\n", argv[1]);
        return 1;
    }
    int failed = 0;
    // The skin at its own size, then the HiDPI variants at twice the pixels in OUTPUT_FOLDER/2x.
    const QDir twice(out.filePath(QStringLiteral("2x")));
    // Both folders exist before drawing starts, so a failure here stops the run before any file is
    // written.
    if (!twice.exists() && !QDir().mkpath(twice.path())) {
        std::fprintf(stderr, "morvane-artwork: cannot create %s\n", qPrintable(twice.path()));
        return 1;
    }
    for (int scale : {1, 2}) {
        artwork::SetScale(scale);
        const QDir& folder = scale == 1 ? out : twice;
        // The list is rebuilt for each scale, and its closures draw only when called.
        for (const Picture& pic : Pictures()) {
            // The bars are drawn pixel by pixel at a fixed size, so they get no 2x file.
            if (scale != 1 && !pic.twice) continue;
            const QImage image = pic.draw();
            const QString path = folder.filePath(QString::number(pic.id) + QStringLiteral(".png"));
            if (!artwork::SavePng(image, pic.kind, path)) {
                std::fprintf(stderr, "morvane-artwork: cannot write %s\n", qPrintable(path));
                ++failed;
                // A failed write is counted, and the run carries on with the next picture.
                continue;
            }
            // Prints the relative name and pixel size, for example 2x/6051.png 506x182 for the
            // INSTALL plate at scale 2.
            std::printf("%s%d.png %dx%d\n", scale == 1 ? "" : "2x/", pic.id, image.width(), image.height());
        }
    }
    // Restores the shared scale so that anything drawn after the loop is back at 1x.
    artwork::SetScale(1);
    if (argc == 3) {
        // The game's icon for the desktop's icon theme, one file per size.
        const QDir icons(QString::fromLocal8Bit(argv[2]));
        if (!icons.exists() && !QDir().mkpath(icons.path())) {
            std::fprintf(stderr, "morvane-artwork: cannot create %s\n", argv[2]);
            return 1;
        }
        // Each size becomes its own file, such as 48.png. The printed size is the requested one,
        // not read back from the image.
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            const QString path = icons.filePath(QString::number(size) + QStringLiteral(".png"));
            if (!artwork::SavePng(artwork::DrawGameIcon(size), artwork::PngKind::Rgba, path)) {
                std::fprintf(stderr, "morvane-artwork: cannot write %s\n", qPrintable(path));
                ++failed;
                continue;
            }
            std::printf("icon %d.png %dx%d\n", size, size, size);
        }
    }
    // Any failed write sets the exit code to 1, but only after every other file has been tried.
    return failed == 0 ? 0 : 1;
}
