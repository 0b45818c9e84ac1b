#include "files/file_selection.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "files/packages.h"
#include "platform/files.h"

namespace {
// Banks as the boot capacity check and the gaming records count them: 65535, not 65536.
constexpr uint32_t BANK_COUNT_DIVISOR = 65535;

// Where the image of this round of the selection comes from.
enum class ImageSource {
    SEARCH,                 // the image searches and their menu
    PACKAGE_IMAGE,          // the temporary image just unpacked from the chosen package
    PACKAGE_WITHOUT_IMAGE,  // the chosen package held no image
};

struct ImagePattern {
    const char* pattern;
    bool RunState::*kind;
};
constexpr ImagePattern IMAGE_PATTERNS[] = {
    {"*.BIN", nullptr},
    {"*.IGT", &RunState::image_is_igt},
    {"*.GDS", &RunState::image_is_gds},
    {"*.NFF", &RunState::image_is_package},
};

struct ResourceList {
    const char* pattern;
    FileList RunState::*list;
    bool RunState::*found;  // set when anything matched; may be null
    bool Options::*ask;     // the option that lets the operator pick one; may be null
    const char* prompt;
};
constexpr ResourceList RESOURCE_LISTS[] = {
    // Boot files alone are something to flash, so they count as a selected image.
    {"C*.bix", &RunState::bix_files, &RunState::image_selected, &Options::ask_bix,
     "Please select the bix file to download 1 to %u (or 0 for All): "},
    {"*.tpl", &RunState::template_files, &RunState::have_templates, &Options::ask_template,
     "Please select the template file to download 1 to %u (or 0 for All): "},
    {"F*.fnt", &RunState::font_files, nullptr, &Options::ask_font,
     "Please select the font file to download 1 to %u (or 0 for All): "},
    {"*.pcx", &RunState::pcx_files, &RunState::have_pcx, nullptr, nullptr},
    {"*.bmp", &RunState::bmp_files, &RunState::have_bmp, &Options::ask_bmp,
     "Please select the BMP file to download 1 to %u (or 0 for All): "},
    {"*.dat", &RunState::dat_files, &RunState::have_dat, nullptr, nullptr},
};
constexpr ResourceList PIN_LIST = {"F*.pin", &RunState::pin_files, &RunState::have_pins, nullptr, nullptr};

const char NO_IMAGE_WARNING[] = "Warning... No binary image to download!\n";

uint32_t clamp_size(uint64_t size) {
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

bool any_file(const char* pattern) {
    return !platform().find_files(pattern).empty();
}

// A menu answer from 0 to count.
unsigned choose(const char* prompt, size_t count) {
    return ask_number(prompt, static_cast<unsigned>(count));
}

void find_loader_files(RunState& rs) {
    if (any_file("*.fbl")) rs.loader_file_present = true;
}

void unpack_archives(RunState& rs) {
    FileList archives;
    for (const FileEntry& e : list_files("*.pkg", LIST_NAMES)) archives.add(e.name);
    if (archives.empty()) return;
    if (!rs.options.keep_unpacked) rs.delete_unpacked = true;
    unpack_pkg_archives(archives);
}

// An image named on the command line counts its banks as one from the menu does.
uint32_t bank_count_of_file(const std::string& path) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : image_bank_count_of_size(size);
}

std::vector<FileEntry> image_entries(RunState& rs, ImageSource source) {
    std::vector<FileEntry> entries;
    switch (source) {
        case ImageSource::SEARCH:
            for (const ImagePattern& p : IMAGE_PATTERNS) {
                entries = list_files(p.pattern, LIST_SIZES);
                if (entries.empty()) continue;
                if (p.kind) rs.*p.kind = true;
                break;
            }
            break;
        case ImageSource::PACKAGE_IMAGE:
            // Only the package's own image: other images in the directory were not chosen.
            entries = list_files(rs.image_path, LIST_SIZES);
            rs.image_is_igt = !entries.empty() && rs.package.image_type == PACKAGE_IMAGE_IGT;
            rs.image_is_gds = !entries.empty() && rs.package.image_type == PACKAGE_IMAGE_GDS;
            break;
        case ImageSource::PACKAGE_WITHOUT_IMAGE: break;
    }
    return entries;
}

void select_image(RunState& rs, ImageSource source) {
    if (rs.image_selected) {
        if (!rs.image_is_package) rs.image_bank_count = bank_count_of_file(rs.image_path);
        return;
    }
    std::vector<FileEntry> entries = image_entries(rs, source);
    if (entries.empty()) {
        con_eprintf("%s", NO_IMAGE_WARNING);
        con_flush();
        rs.options.save_crc = false;
        rs.image_path.clear();
        return;
    }
    rs.image_selected = true;
    for (size_t i = 0; i < entries.size(); ++i) rs.image_sizes[i + 1] = clamp_size(entries[i].size);
    unsigned n =
        entries.size() == 1 ? 1 : choose("Please select the binary file to download 1 to %u : ", entries.size());
    // The answer 0 chooses no image, as an entry of 0 bytes would.
    uint32_t size = n > 0 ? rs.image_sizes[n] : 0;
    if (n > 0) rs.image_path = entries[n - 1].name;
    if (size > 0) {
        rs.image_bank_count = image_bank_count_of_size(size);
        return;
    }
    if (any_file("C*.bix")) {
        con_eprintf("%s", NO_IMAGE_WARNING);
    } else {
        rs.image_selected = false;
        con_printf("\aERROR Binary Image has 0 bytes\n");
    }
    con_flush();
    rs.image_path.clear();
    rs.options.save_crc = false;
    // No image is of any kind; a package flag left set would unpack a package of no name.
    rs.image_is_igt = rs.image_is_gds = rs.image_is_package = false;
}

void fill_list(RunState& rs, const ResourceList& r) {
    std::vector<FileEntry> entries = list_files(r.pattern, LIST_NAMES);
    FileList& list = rs.*r.list;
    list.clear();
    for (const FileEntry& e : entries) list.add(e.name);
    if (list.empty()) return;
    if (r.found) rs.*r.found = true;
    if (!r.ask || !(rs.options.*r.ask) || list.count() < 2) return;
    unsigned n = choose(r.prompt, list.count());
    if (n == 0) return;
    FileList chosen;
    chosen.add(list[n - 1]);
    list = chosen;
}

// An image that cannot be read would put a unit into download mode for nothing, and a
// FIFO would block the download for ever: it is refused before any unit is touched.
void refuse_unreadable_image(RunState& rs) {
    if (!rs.image_selected || rs.image_path.empty()) return;
    if (std::FILE* f = open_regular_file(rs.image_path)) {
        std::fclose(f);
        return;
    }
    con_printf("ERROR!\a The image %s can't be read: it is missing, unreadable or not a regular file\n",
               rs.image_path.c_str());
    con_flush();
    if (rs.delete_unpacked) delete_unpacked_files();
    end_run(EXIT_STATUS_FAILED);
}

void select_new_boot(RunState& rs) {
    std::vector<FileEntry> entries = list_files("*.fbl", LIST_SIZE_COLUMN);
    if (entries.empty()) entries = list_files("*.nbt", LIST_SIZE_COLUMN);
    if (entries.empty()) return;
    unsigned n =
        entries.size() == 1 ? 1 : choose("Please select the new boot file to download 1 to %u : ", entries.size());
    if (n > 0) rs.new_boot_path = entries[n - 1].name;
    rs.new_boot_selected = true;
    rs.boot_download_needed = true;
}
}  // namespace

uint32_t image_bank_count_of_size(uint64_t size) {
    return clamp_size(size) / BANK_COUNT_DIVISOR;
}

void select_files() {
    RunState& rs = run_state();
    // A package is unpacked at most once: the round after it takes the package's own image.
    ImageSource source = ImageSource::SEARCH;
    for (;;) {
        find_loader_files(rs);
        unpack_archives(rs);
        select_image(rs, source);
        if (!rs.image_is_package) break;
        unpack_nff_package();
        source = rs.image_path.empty() ? ImageSource::PACKAGE_WITHOUT_IMAGE : ImageSource::PACKAGE_IMAGE;
    }
    refuse_unreadable_image(rs);
    for (const ResourceList& r : RESOURCE_LISTS) fill_list(rs, r);
    select_new_boot(rs);
    fill_list(rs, PIN_LIST);
}
