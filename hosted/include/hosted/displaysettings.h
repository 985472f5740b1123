// Test controls of the display settings: the screen's orientation, the answer to the orientation query and failures on demand.  Every ChangeDisplaySettingsEx call is in the peer trace under "ChangeDisplaySettingsEx".
#pragma once

#include <winuser.h>

namespace hosted::display {

// The screen's orientation code (DMDO_0 at start).
DWORD Orientation();
void SetOrientation(DWORD code);

// What a CDS_TEST call answers: its result and, for DM_DISPLAYQUERYORIENTATION,
// the mask of supported codes left in dmDisplayOrientation (not written on
// a failure).  DISP_CHANGE_SUCCESSFUL and DMDO_90 | DMDO_180 | DMDO_270 at start.
void SetQueryAnswer(LONG result, DWORD supported);
// The next `count` calls without CDS_TEST fail with result and change nothing.
void FailNextChange(LONG result, unsigned count = 1);

// Back to the start: orientation 0, the default answer, no failures queued.
void ResetDisplaySettings();

} // namespace hosted::display
