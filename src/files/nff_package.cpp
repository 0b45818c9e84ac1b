// Unpacking a .NFF package into the temporary image and loader files.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "files/file_copy.h"
#include "files/nff_header.h"
#include "files/packages.h"
#include "platform/files.h"

namespace {
const char* const READ_ERROR = NFF_READ_ERROR;
const char CREATE_ERROR[] = "\aError creating temporary files, maybe your device is READ ONLY?\n";

[[noreturn]] void end_with(const char* message) {
    con_printf("%s", message);
    con_flush();
    end_run(EXIT_STATUS_FAILED);
}

bool part_fits(const char* what, const NffPart& part, uint64_t file_size, const std::string& package) {
    if (part.size == 0) return true;
    const char* problem = nff_part_problem(part, file_size);
    if (!problem) return true;
    con_printf("%s", READ_ERROR);
    con_printf("The %s part of %s (%" PRIu32 " bytes from offset %" PRIu64 ") %s; the file has %" PRIu64 " bytes\n",
               what, package.c_str(), part.size, part.offset, problem, file_size);
    con_flush();
    return false;
}

enum PartWrite { PART_WRITTEN, PART_NOT_CREATED, PART_CUT, PART_NOT_WRITTEN };

PartWrite write_part(std::FILE* package, const NffPart& part, const char* name) {
    if (!seek_to(package, part.offset)) return PART_CUT;
    // delete_temp_files went first: whatever still has the name (a link, a directory) is not replaced.
    FilePtr out(create_new_file(name));
    if (!out) return PART_NOT_CREATED;
    CopyResult copied = copy_file_bytes(package, out.get(), part.size);
    bool closed = std::fclose(out.release()) == 0;
    if (copied == COPY_OK && closed) return PART_WRITTEN;
    // A cut image or boot left behind could be flashed by a later run.
    remove_file(name);
    return copied == COPY_INPUT_ENDED ? PART_CUT : PART_NOT_WRITTEN;
}

// The temporary image is written first; when it fails, what earlier runs left goes too.
void write_part_or_end(std::FILE* package, const NffPart& part, const char* name, bool is_image) {
    PartWrite written = write_part(package, part, name);
    if (written == PART_WRITTEN) return;
    if (written == PART_CUT) end_with(READ_ERROR);
    con_printf("%s", CREATE_ERROR);
    con_flush();
    if (is_image) delete_temp_files();
    end_run(EXIT_STATUS_FAILED);
}

const char* temp_image_name(uint8_t image_type) {
    if (image_type == PACKAGE_IMAGE_IGT) return "temp.igt";
    if (image_type == PACKAGE_IMAGE_GDS) return "temp.gds";
    return "temp.bin";
}
}  // namespace

bool read_nff_package(std::FILE* in, const std::string& package, PackageHeader& header) {
    if (!in) {
        con_printf("%s", READ_ERROR);
        con_flush();
        return false;
    }
    uint8_t head[NFF_HEADER_MAX];
    size_t head_length = std::fread(head, 1, sizeof head, in);
    if (!read_package_header(head, head_length, header)) {
        con_printf("%s", READ_ERROR);
        con_printf("The header of %s is cut short (%zu bytes)\n", package.c_str(), head_length);
        con_flush();
        return false;
    }
    int64_t file_size = file_length(in);
    if (file_size < 0) {
        con_printf("%s", READ_ERROR);
        con_flush();
        return false;
    }
    // Both parts are checked before anything is written, so a bad package leaves nothing behind.
    auto size = static_cast<uint64_t>(file_size);
    return part_fits("image", nff_image_part(header), size, package) &&
           part_fits("loader", nff_loader_part(header), size, package);
}

void unpack_nff_package() {
    RunState& rs = run_state();
    const std::string package = rs.image_path;
    FilePtr in(package.empty() ? nullptr : open_regular_file(package));
    if (!in) end_with(READ_ERROR);
    con_printf("Unpacking %s...\n", package.c_str());
    con_flush();

    PackageHeader header = rs.package;
    if (!read_nff_package(in.get(), package, header)) end_run(EXIT_STATUS_FAILED);
    NffPart image = nff_image_part(header);
    NffPart loader = nff_loader_part(header);
    rs.package = header;

    if (header.image_size > 0) {
        const char* name = temp_image_name(header.image_type);
        rs.image_path = name;
        write_part_or_end(in.get(), image, name, true);
    } else {
        // The selection must not find and unpack this package again; it goes on without an image.
        con_printf("%s holds no image\n", package.c_str());
        con_flush();
        rs.image_path.clear();
    }
    if (header.loader_size > 0) write_part_or_end(in.get(), loader, "temp.fbl", false);
    rs.image_selected = false;
    rs.image_is_package = false;
}
