/*
 * Decides by a table of name beginnings whether a printer model takes an image. Every row whose
 * printer text fits is tried until one of its image names fits too, so rows add to each other and
 * none excludes another.
 */
#include "compat/model_pairs.h"

#include <cctype>
#include <initializer_list>

namespace {
struct ModelPair {
    // Must not be empty: an empty text would begin every name.
    const char* printer;
    std::initializer_list<const char*> images;
};

// Tried in order; a printer may begin with more than one first text.
const ModelPair MODEL_PAIRS[] = {
    {"MARVOLIN CUTS", {"MarvolinCuts", "MARVOLIN CUTS"}},
    {"GALVEROS KIOSK", {"GalverosKiosk", "GALVEROS KIOSK"}},
    {"GALVEROS VL", {"GalverosVL", "GALVEROS VL"}},
    {"MARVOLIN", {"Marvolin", "MARVOLIN"}},
    {"KESTRAVO 3", {"Kestravo3", "KESTRAVO 3"}},
    {"KESTRAVO 3", {"Kestravo4", "KESTRAVO 4"}},
    {"KESTRAVO 4", {"Kestravo4", "Kestravo 4", "R4"}},
    {"BELVANO", {"Belvano", "BELVANO"}},
    {"TOLVERA", {"Tolvera", "TOLVERA"}},
    {"KESTRAVO QRV", {"KestravoQrv", "KESTRAVO QRV"}},
    {"KESTRAVO SLIM", {"KestravoSlim", "KESTRAVO SLIM"}},
    {"BRUNDAL KIOSK", {"BrundalKiosk", "BRUNDAL KIOSK"}},
};

bool begins_ignoring_case(const std::string& text, const char* start) {
    for (size_t i = 0; start[i]; ++i) {
        // A name shorter than the beginning fails here, before text[i] is read.
        if (i >= text.size() ||
            std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(start[i]))) {
            return false;
        }
    }
    return true;
}
}  // namespace

bool model_takes_image(const std::string& printer_model, const std::string& image_name) {
    for (const ModelPair& pair : MODEL_PAIRS) {
        if (!begins_ignoring_case(printer_model, pair.printer)) continue;
        for (const char* image : pair.images) {
            // Printer "KESTRAVO 3" with image "kestravo4.bin" fails in the first KESTRAVO 3 row
            // and succeeds in the second.
            if (begins_ignoring_case(image_name, image)) return true;
        }
    }
    return false;
}
