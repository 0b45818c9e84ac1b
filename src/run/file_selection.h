// The menus of the current directory: image, boots, configuration and resource files.
#pragma once

void select_files();
