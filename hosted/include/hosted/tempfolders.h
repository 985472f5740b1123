// Folders a run keeps in the host's temporary folder (the loader's copies of program images, the file root), removed however the run ends.
#pragma once

#include <string>
#include <string_view>

namespace hosted {

// A new folder "pxa-<kind>-XXXXXX" in the host's temporary folder (TMPDIR,
// else /tmp), which the run holds a lock on while it lives, as runs of
// earlier builds look for, and marks as its own by a file ".pxa-folder" in
// it, also locked, whose text names that one folder at that place; "" when
// none can be made.  It is removed when the run ends: by the run itself at
// exit (after the exit handlers, so a sanitizer's leak report still reads
// the program copies in it), else, for a run that ended without that
// (killed, aborted, ended by a sanitizer's report), by a later run that
// makes such a folder (which first does what RemoveLeftTemporaryFolders
// does) or calls RemoveLeftTemporaryFolders, as the virtual module does at
// its start.  A run killed while it made its folder may leave it empty and
// unmarked, as does a run that could not open a folder it had just made
// (out of descriptors, say); that one stays.
std::string MakeTemporaryFolder(std::string_view kind);

// Removes the folders that runs which have gone left: each folder of this
// user's named "pxa-<kind>-XXXXXX" in the host's temporary folder that
// holds such a mark, naming it there, whose lock no run holds.  Any other
// folder stays, whatever is in it: one the user made, a copy of a run's
// folder, one moved or renamed, one marked by a build whose marks named no
// folder.  Nothing mounted inside a folder is removed: such a folder stays,
// marked, until it can go whole.
void RemoveLeftTemporaryFolders();

// Removes the run's folders now, for a program about to end without its
// exit handlers (_exit); nothing of the run may use them afterwards.
void RemoveTemporaryFolders();

} // namespace hosted
