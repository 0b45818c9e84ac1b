// Unpacking .pkg archives into the current directory.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/console.h"
#include "base/run_state.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "files/file_copy.h"
#include "files/packages.h"
#include "files/pkg_reader.h"
#include "platform/files.h"

namespace {
constexpr int ENTRY_LINE_END_BYTES = 2;

bool listed(const FileList& list, const std::string& name) {
    for (const std::string& n : list) {
        if (same_ignoring_case(n, name)) return true;
    }
    return false;
}

bool ends_in_pkg(const std::string& name) {
    return ends_with_ignoring_case(name, ".pkg");
}

}  // namespace

const char* pkg_entry_refusal(const std::string& name, const FileList& archives) {
    if (const char* problem = pkg_name_problem(name)) return problem;
    // Writing an archive would cut it short, and the end of the pass would delete it.
    if (listed(archives, name)) return "its name is that of an archive being unpacked";
    // A package's temporary file would be replaced by the package, or flashed in its place.
    if (is_temp_file_name(name)) return "its name is that of a temporary file";
    // An archive written here would be unpacked by the next search, or stay behind.
    if (ends_in_pkg(name)) return "it is an archive itself";
    return nullptr;
}

// What an archive holds and is not unpacked is not sent: the run fails.
void report_archive_stopped(const std::string& archive, const char* problem) {
    con_printf("ERROR!\a %s: %s; the rest of the archive is not unpacked\n", archive.c_str(), problem);
    con_flush();
    run_state().download_failed = true;
}

namespace {

bool name_taken(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

}  // namespace

const char* pkg_entry_kept(const std::string& name) {
    return name_taken(name) ? "the name is in the directory already and that file is kept" : nullptr;
}

namespace {

// A new file for the entry. What this run unpacked before (an earlier round or pass)
// may be written again; anything else of that name is the operator's and is kept.
FilePtr create_entry_file(const std::string& archive, const std::string& name, const FileList& ours) {
    if (listed(ours, name)) remove_file(name);
    FilePtr out(create_new_file(name));
    if (out) return out;
    if (name_taken(name)) {
        con_printf("%s: the entry %s is not unpacked, %s is in the directory already and is kept\n", archive.c_str(),
                   name.c_str(), name.c_str());
    } else {
        con_printf("Error opening %s\n", name.c_str());
    }
    con_flush();
    return out;
}

// False when the rest of the archive is not to be read.
bool unpack_entry(std::FILE* in, const std::string& archive, const PkgEntry& entry, const FileList& archives,
                  const FileList& ours, FileList& unpacked) {
    FilePtr out;
    if (const char* refusal = pkg_entry_refusal(entry.name, archives)) {
        con_printf("ERROR!\a %s: the entry %s is not unpacked, %s\n", archive.c_str(), printable(entry.name).c_str(),
                   refusal);
        con_flush();
        run_state().download_failed = true;
    } else if (unpacked.count() == FileList::CAPACITY) {
        con_printf("ERROR!\a %s: at most %zu unpacked files are kept; %s and the files after it are left out\n",
                   archive.c_str(), FileList::CAPACITY, entry.name.c_str());
        con_flush();
        run_state().download_failed = true;
        return false;
    } else {
        out = create_entry_file(archive, entry.name, ours);
    }
    CopyResult copied = copy_file_bytes(in, out.get(), entry.length);
    if (out) {
        bool closed = std::fclose(out.release()) == 0;
        if (copied == COPY_OK && closed) {
            unpacked.add(entry.name);
        } else {
            // A cut or half-written file must not be sent as if it were whole.
            remove_file(entry.name);
            if (copied != COPY_INPUT_ENDED) {
                con_printf("ERROR!\a %s: %s could not be written whole and is removed\n", archive.c_str(),
                           entry.name.c_str());
                con_flush();
            }
        }
    }
    if (copied == COPY_INPUT_ENDED) {
        report_archive_stopped(archive, PKG_DATA_CUT);
        return false;
    }
    for (int i = 0; i < ENTRY_LINE_END_BYTES; ++i) std::fgetc(in);
    return true;
}

void unpack_archive(const std::string& archive, const FileList& archives, const FileList& ours, FileList& unpacked) {
    FilePtr in(open_regular_file(archive));
    if (!in) return;
    for (;;) {
        PkgEntry entry;
        const char* problem = nullptr;
        PkgRead read = pkg_read_entry(in.get(), entry, problem);
        if (read == PKG_END) return;
        if (read == PKG_BAD) {
            report_archive_stopped(archive, problem);
            return;
        }
        if (!unpack_entry(in.get(), archive, entry, archives, ours, unpacked)) return;
    }
}
}  // namespace

void unpack_pkg_archives(const FileList& archives) {
    // One list over all archives, so that the end of the pass deletes what each of them wrote.
    FileList& unpacked = run_state().unpacked_files;
    const FileList ours = unpacked;
    unpacked.clear();
    for (const std::string& archive : archives) unpack_archive(archive, archives, ours, unpacked);
}
