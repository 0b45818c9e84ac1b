#include "run/file_selection.h"

void select_files() {
    // The menus of the current directory are not built yet: the image comes
    // from the command line only.
}
