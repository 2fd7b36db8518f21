/*
 * Process-wide storage for the background sheet, the options panel picture, the panel-visible flag
 * and one render listener. SetPanelShown tells the listener only when the flag really changes.
 */
#include "skin/shared_images.h"

#include <memory>

namespace skin {
namespace {
std::unique_ptr<CGdiPlusPngResource> g_sheet;
std::unique_ptr<CGdiPlusPngResource> g_panel;
bool g_panelShown = false;
IRenderListener* g_listener = nullptr;
}  // namespace

void LoadSharedImages() {
    g_sheet = std::make_unique<CGdiPlusPngResource>();
    g_sheet->Load(kBackgroundSheetId);
    g_panel = std::make_unique<CGdiPlusPngResource>();
    g_panel->Load(kOptionsPanelId);
}

void FreeSharedImages() {
    g_sheet.reset();
    g_panel.reset();
}

CGdiPlusPngResource* BackgroundSheet() {
    return g_sheet.get();
}
CGdiPlusPngResource* OptionsPanelImage() {
    return g_panel.get();
}

bool PanelShown() {
    return g_panelShown;
}

void SetPanelShown(bool shown) {
    if (g_panelShown == shown) return;
    g_panelShown = shown;
    if (g_listener) g_listener->RequestCompose();
}

void SetRenderListener(IRenderListener* listener) {
    // The listener is not owned here; SetPanelShown calls whatever pointer is stored, so it has to
    // be set back to null before that listener is destroyed.
    g_listener = listener;
}
IRenderListener* RenderListener() {
    return g_listener;
}

}  // namespace skin
