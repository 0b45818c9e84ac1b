/*
 * Prints what a flash would make of each named file. report_files() settles the options first,
 * then picks a reporter by the ending of the name; plain images and images inside packages both
 * end in report_load(), while archives are walked entry by entry. The checksum calls there take no
 * image, so they work on what the loader just left in shared state: a load has to be reported
 * before the next one is made. A reporter that returns false marks the exit status, and the
 * remaining files are still reported.
 */
#include "info/file_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "base/console.h"
#include "base/file_list.h"
#include "base/run_state.h"
#include "base/text.h"
#include "base/version.h"
#include "download/image_buffer.h"
#include "download/image_class.h"
#include "download/integrity_records.h"
#include "files/file_copy.h"
#include "files/file_selection.h"
#include "files/nff_header.h"
#include "files/packages.h"
#include "files/pkg_reader.h"
#include "platform/files.h"

namespace {
constexpr int ENTRY_LINE_END_BYTES = 2;
constexpr size_t TEXT_PROBE_BYTES = 64;  // the start of a file looked at for text
constexpr size_t TEXT_PROBE_MIN = 16;    // fewer bytes say too little

enum class Gaming { NONE, IGT, GDS };

const char* image_type_name(uint8_t type) {
    if (type == PACKAGE_IMAGE_IGT) return "IGT";
    if (type == PACKAGE_IMAGE_GDS) return "GDS";
    return "plain";
}

// The figures of an image the loader took in, as a download computes and prints them.
bool report_load(const ImageLoad& load, bool fx, uint64_t size, Gaming gaming, const std::string& name) {
    if (load.result != IMAGE_LOADED) {
        print_image_refusal(load.result, fx ? "FX" : "DSP", name);
        return false;
    }
    RunState& rs = run_state();
    // Kept in the run state and printed apart from load.banks, which is the loader's own count.
    rs.image_bank_count = image_bank_count_of_size(size);
    if (fx) {
        con_printf("Banks: %u of %zu bytes after a boot area of %zu bytes\n", load.banks, FX_BANK_SIZE, FX_BOOT_SIZE);
    } else {
        con_printf("Banks: %u of %zu bytes\n", load.banks, BANK_SIZE);
    }
    con_printf("Bank count: %u (the size divided by 65535)\n", static_cast<unsigned>(rs.image_bank_count));
    set_image_crcs(load);
    print_image_crcs();
    // The gaming figures are for DSP images alone, so an FX image named .IGT prints none; the
    // CRC-16 is for IGT alone.
    if (!fx && gaming != Gaming::NONE) {
        print_gaming_crc32(gaming_crc32());
        if (gaming == Gaming::IGT) print_gaming_crc16(gaming_crc16());
        print_gaming_sha1(gaming_sha1());
    }
    return true;
}

void report_class(uint8_t first) {
    ImageClass c = image_class_of(first);
    con_printf("Class: %u (%s), first byte 0x%02X\n", static_cast<unsigned>(c), image_class_name(c),
               static_cast<unsigned>(first));
}

// An image is whole banks after what its class puts first (the FX boot area); a
// file that begins as text is most likely no image at all. Either gets a warning.
void warn_if_implausible(const uint8_t* start, size_t shown, uint64_t size) {
    // Also guards start[0]: a caller with a size above 0 must pass at least one byte.
    if (size == 0) return;
    bool fx = image_class_of(start[0]) != IMAGE_CLASS_DSP;
    uint64_t bank = fx ? FX_BANK_SIZE : BANK_SIZE;
    uint64_t before = fx ? FX_BOOT_SIZE : 0;
    // size <= before is tested first so that the unsigned subtraction cannot wrap. With a boot
    // area of 8192 and banks of 32768 bytes, 73728 passes, as 65536 is two banks, and 73729 is
    // warned about.
    if (size <= before || (size - before) % bank != 0) {
        if (fx) {
            con_printf("Warning: %" PRIu64 " bytes is not a boot area of %zu bytes and whole banks of %zu bytes\n",
                       size, FX_BOOT_SIZE, FX_BANK_SIZE);
        } else {
            con_printf("Warning: %" PRIu64 " bytes is not a whole number of banks of %zu bytes\n", size, BANK_SIZE);
        }
    }
    size_t text = 0;
    for (size_t i = 0; i < shown; ++i) {
        if ((start[i] >= ' ' && start[i] < 0x7F) || start[i] == '\n' || start[i] == '\r' || start[i] == '\t') ++text;
    }
    // One byte that is not text is enough to stay quiet, and so is a start shorter than 16 bytes.
    if (shown >= TEXT_PROBE_MIN && text == shown) {
        con_printf("Warning: the file begins with text, not with the bytes of an image\n");
    }
}

bool report_image_file(const std::string& name, Gaming gaming) {
    FilePtr in(open_regular_file(name));
    int64_t size = in ? file_length(in.get()) : -1;
    // A file that did not open and one whose length is not known both arrive here as a negative
    // size.
    if (size < 0) {
        print_image_refusal(IMAGE_NOT_OPENED, "", name);
        return false;
    }
    // The probe has to read from the first byte, wherever file_length() left the position.
    std::rewind(in.get());
    uint8_t start[TEXT_PROBE_BYTES] = {};
    size_t got = std::fread(start, 1, sizeof start, in.get());
    // An empty file leaves 0 here from the initializer; has_first keeps it from being reported as
    // a real byte, but it still picks the loader below.
    uint8_t first = start[0];
    bool has_first = got > 0;
    // Closed before the loader goes to the same file by its name.
    in.reset();
    con_printf("%s: image of %" PRId64 " bytes\n", printable(name).c_str(), size);
    if (has_first) report_class(first);
    if (has_first) warn_if_implausible(start, got, static_cast<uint64_t>(size));
    bool fx = image_class_of(first) != IMAGE_CLASS_DSP;
    // The first byte chooses the loader; the ending of the name only sets gaming.
    ImageLoad load = fx ? load_fx_image(name) : load_dsp_image(name);
    return report_load(load, fx, static_cast<uint64_t>(size), gaming, name);
}

bool report_image_bytes(const std::string& name, const std::vector<uint8_t>& image, Gaming gaming) {
    con_printf("Image inside: %zu bytes\n", image.size());
    if (!image.empty()) report_class(image[0]);
    if (!image.empty()) warn_if_implausible(image.data(), std::min(image.size(), TEXT_PROBE_BYTES), image.size());
    // An empty image has no first byte and goes to the DSP loader, whose result decides the
    // outcome.
    bool fx = !image.empty() && image_class_of(image[0]) != IMAGE_CLASS_DSP;
    ImageLoad load = fx ? load_fx_image(image.data(), image.size()) : load_dsp_image(image.data(), image.size());
    return report_load(load, fx, image.size(), gaming, name);
}

bool report_package(const std::string& name) {
    FilePtr in(open_regular_file(name));
    PackageHeader header;
    if (!read_nff_package(in.get(), name, header)) return false;
    NffPart image = nff_image_part(header);
    NffPart loader = nff_loader_part(header);
    con_printf("%s: package version %u, header of %u bytes\n", printable(name).c_str(),
               static_cast<unsigned>(header.version), static_cast<unsigned>(header.header_length));
    con_printf("Model name: %s\n", printable(header.model_name).c_str());
    con_printf("Image: %" PRIu32 " bytes at offset %" PRIu64 ", type %u (%s)\n", image.size, image.offset,
               static_cast<unsigned>(header.image_type), image_type_name(header.image_type));
    con_printf("Loader: %" PRIu32 " bytes at offset %" PRIu64 "\n", loader.size, loader.offset);
    con_printf("Unlock code: 0x%04X\n", static_cast<unsigned>(header.unlock_code));
    // Counts as success: a package without an image does not mark the exit status.
    if (image.size == 0) {
        con_printf("%s holds no image\n", printable(name).c_str());
        return true;
    }
    // The image is read into memory: nothing is unpacked.
    std::vector<uint8_t> bytes(image.size);
    if (!seek_to(in.get(), image.offset) || std::fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size()) {
        con_printf("%s", NFF_READ_ERROR);
        return false;
    }
    // Inside a package the header's type decides, not the ending of the name; other types count as
    // no gaming image.
    Gaming gaming = header.image_type == PACKAGE_IMAGE_IGT   ? Gaming::IGT
                    : header.image_type == PACKAGE_IMAGE_GDS ? Gaming::GDS
                                                             : Gaming::NONE;
    return report_image_bytes(name, bytes, gaming);
}

bool report_archive(const std::string& name, const FileList& archives) {
    FilePtr in(open_regular_file(name));
    int64_t size = in ? file_length(in.get()) : -1;
    if (size < 0) {
        report_archive_stopped(name, "it cannot be read");
        return false;
    }
    std::rewind(in.get());
    con_printf("%s: archive of %" PRId64 " bytes\n", printable(name).c_str(), size);
    for (;;) {
        PkgEntry entry;
        const char* problem = nullptr;
        PkgRead read = pkg_read_entry(in.get(), entry, problem);
        if (read == PKG_END) return true;
        if (read == PKG_BAD) {
            report_archive_stopped(name, problem);
            return false;
        }
        long data_at = std::ftell(in.get());
        // Judged as a flash in this folder would judge it.
        const char* refusal = pkg_entry_refusal(entry.name, archives);
        // A refused entry is not asked whether it is kept, so a refusal wins.
        const char* kept = refusal ? nullptr : pkg_entry_kept(entry.name);
        if (kept) {
            con_printf("Entry %s, %" PRIu32 " bytes: kept, not unpacked: %s\n", printable(entry.name).c_str(),
                       entry.length, kept);
        } else {
            con_printf("Entry %s, %" PRIu32 " bytes: %s%s\n", printable(entry.name).c_str(), entry.length,
                       refusal ? "refused, " : "accepted", refusal ? refusal : "");
        }
        // The sum is made in 64 bits, so a large 32-bit length cannot wrap it. Data at 100 with a
        // length of 50 ends at 150, which a file of 149 bytes cuts short.
        uint64_t data_end = static_cast<uint64_t>(data_at) + entry.length;
        // A failed ftell gives -1, which the cast would turn into a huge number, hence the test of
        // data_at itself.
        if (data_at < 0 || data_end > static_cast<uint64_t>(size)) {
            report_archive_stopped(name, PKG_DATA_CUT);
            return false;
        }
        // Data that ends at 150 puts the next entry at 152.
        if (!seek_to(in.get(), data_end + ENTRY_LINE_END_BYTES)) return true;
    }
}
}  // namespace

int report_files(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // The options are looked for among the names before a file is opened, and the first one
        // found ends the run.
        if (name == "--help") {
            con_printf(
                "usage: pressforge-info FILE...\n"
                "Shows what the utility would make of each image (.BIN, .IGT, .GDS), .NFF package and\n"
                ".pkg archive before it is flashed, reading it as a flash does and writing nothing.\n"
                "Exit status: 0 every file could be read, 1 one could not or is malformed, 2 no file named.\n"
                "  --help     this text\n"
                "  --version  the version\n");
            con_flush();
            return INFO_STATUS_OK;
        }
        if (name == "--version") {
            con_printf("pressforge-info %s\n", PRESSFORGE_VERSION_TEXT);
            con_flush();
            return INFO_STATUS_OK;
        }
    }
    if (names.empty()) {
        con_eprintf("usage: pressforge-info FILE...\n");
        con_flush();
        return INFO_STATUS_USAGE;
    }
    reset_run_state();
    // Filled before the first report because an archive's entries are judged against all the
    // archives named, those later in the list too.
    FileList archives;
    for (const std::string& name : names) {
        if (ends_with_ignoring_case(name, ".pkg")) archives.add(name);
    }
    int status = INFO_STATUS_OK;
    bool first = true;
    for (const std::string& name : names) {
        if (!first) con_printf("\n");
        first = false;
        bool ok;
        if (ends_with_ignoring_case(name, ".NFF")) {
            ok = report_package(name);
        } else if (ends_with_ignoring_case(name, ".pkg")) {
            ok = report_archive(name, archives);
        } else {
            Gaming gaming = ends_with_ignoring_case(name, ".IGT")   ? Gaming::IGT
                            : ends_with_ignoring_case(name, ".GDS") ? Gaming::GDS
                                                                    : Gaming::NONE;
            ok = report_image_file(name, gaming);
        }
        // Set but not cleared, so one bad file decides the status even when later ones are good.
        if (!ok) status = INFO_STATUS_BAD_FILE;
        con_flush();
    }
    return status;
}
