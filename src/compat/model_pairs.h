// Which printer models take an image, by the beginnings of both names.
#pragma once

#include <string>

// True when a row whose printer text begins printer_model (letter case
// ignored) has an image name that begins image_name; every such row counts.
bool model_takes_image(const std::string& printer_model, const std::string& image_name);
