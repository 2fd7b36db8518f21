#pragma once
#include "skin/png_holder.h"
#include "skin/render_listener.h"

// The two pictures the whole process shares (the background sheet and the options panel) and
// the flag that shows the panel. User-interface thread only.
namespace skin {

constexpr int kBackgroundSheetId = 6038;
constexpr int kOptionsPanelId = 6039;
constexpr int kPanelLeft = 213;
constexpr int kPanelTop = 558;

// Creates both holders and loads them; a picture that fails to load stays empty.
void LoadSharedImages();
// Deletes both holders; afterwards the accessors return null.
void FreeSharedImages();

CGdiPlusPngResource* BackgroundSheet();
CGdiPlusPngResource* OptionsPanelImage();

bool PanelShown();
// A change is passed on to the render listener at once.
void SetPanelShown(bool shown);
// The window that shows the shared pictures (null: none); it is told when the flag changes.
void SetRenderListener(IRenderListener* listener);
IRenderListener* RenderListener();

}  // namespace skin
