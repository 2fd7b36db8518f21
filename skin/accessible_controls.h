#pragma once

namespace skin {

// Tells the toolkit's accessibility layer how to present the skinned controls that no stock
// interface fits: the check box (its checked state and a toggle action), the labels (their text)
// and the progress bars (their value with its bounds). Done once; the controls call it.
void InstallAccessibleControls();

}  // namespace skin
