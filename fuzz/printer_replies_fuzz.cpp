// The readers of the printer's replies over a scripted serial port: the
// identification reply with its model row, boot version and shown name; the
// download-mode probe; the checksum, Tarplen CRC, unlock and CRC-32 replies;
// and the whole serial search over one scripted printer. The first input byte
// picks the reader, the second its settings, the rest is the script.
#include <cstring>
#include <string>
#include <vector>

#include "base/run_end.h"
#include "base/run_state.h"
#include "discovery/identification.h"
#include "discovery/serial_search.h"
#include "download/bank_download.h"
#include "download/checksums.h"
#include "download/download_mode.h"
#include "download/image_buffer.h"
#include "download/integrity_records.h"
#include "download/printer_commands.h"
#include "download/tarplen_bus.h"
#include "fuzz_support.h"
#include "link/link.h"

namespace {
constexpr uint8_t ETX = 0x03;
constexpr uint8_t MOVIX_MARK = 'y';
constexpr size_t NAME_LENGTH = 9;  // "%.9s"
constexpr unsigned OLDEST_16_BANK_BOOT = 286;
constexpr unsigned GAMING_IMAGE_BANKS = 7;  // buffer banks 6 and 7 are proved
constexpr size_t SEARCH_IMAGE_SIZE = FX_BOOT_SIZE + 100;
constexpr uint8_t SEARCH_IMAGE_START = 0xC0;  // an image either generation takes
constexpr char SEARCH_IMAGE[] = "image.bin";
constexpr uint32_t SEARCH_BAUD = 9600;

// The Link's reads as the utility made them, consumed from the front.
class ReadLog {
public:
    explicit ReadLog(const std::vector<ReadRecord>& reads) : reads_(reads) {}
    // A byte wait of count periods: the byte, or LINK_NO_REPLY when each read timed out.
    uint8_t byte_within(unsigned count) {
        for (unsigned i = 0; i < count && next_ < reads_.size(); ++i) {
            const ReadRecord& r = reads_[next_++];
            check(r.requested == 1);
            if (!r.timed_out()) return r.bytes[0];
        }
        return LINK_NO_REPLY;
    }
    size_t used() const { return next_; }

private:
    const std::vector<ReadRecord>& reads_;
    size_t next_ = 0;
};

bool ends_reply(uint8_t b, bool multidrop) {
    return b == ETX || b == '^' || b == '<' || (b == '*' && !multidrop);
}

bool is_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}

bool printable(uint8_t b) {
    return b >= 0x20 && b <= 0x7E;
}

// The name as the console shows it: the reply's bytes up to a zero, at most nine, none that
// could drive the terminal.
void check_name(const IdReply& id, size_t position) {
    std::string name = id.shown(position, NAME_LENGTH);
    check(name.size() <= NAME_LENGTH);
    for (size_t i = 0; i < name.size(); ++i) {
        uint8_t b = id.at(position + i);
        check(b != 0 && static_cast<uint8_t>(name[i]) == (printable(b) ? b : '?'));
    }
    check(name.size() == NAME_LENGTH || id.at(position + name.size()) == 0);
}

void identification(uint8_t config, FuzzPlatform& p) {
    bool multidrop = config & 1;
    IdReply id;
    IdEnd end = read_identification(id, multidrop);

    // Each byte came from one read of one byte; silence is stored as LINK_NO_REPLY.
    check(id.length() >= 1 && id.length() <= ID_REPLY_SIZE && p.reads.size() == id.length());
    ReadLog log(p.reads);
    for (size_t i = 0; i < id.length(); ++i) check(id.at(i) == log.byte_within(1));
    for (size_t i = id.length(); i < ID_REPLY_SIZE; ++i) check(id.at(i) == 0);
    for (size_t i = 0; i + 1 < id.length(); ++i) check(!ends_reply(id.at(i), multidrop));
    check(id.length() == 1 || id.at(0) != MOVIX_MARK);
    uint8_t last = id.at(id.length() - 1);
    switch (end) {
        case IdEnd::MOVIX: check(id.length() == 1 && last == MOVIX_MARK); break;
        case IdEnd::TAG: check(last == '<'); break;
        case IdEnd::COMPLETE: check(ends_reply(last, multidrop) && last != '<'); break;
        case IdEnd::TOO_LONG: check(id.length() == ID_REPLY_SIZE && !ends_reply(last, multidrop)); break;
    }

    // A known model is a row of the table whose "ZM?-" prefix the reply carries.
    const ModelPrefix* row = model_prefix(id);
    const char* prefix = id.text(ID_PREFIX_POSITION);
    if (row) {
        check(row >= MODEL_PREFIXES && row < MODEL_PREFIXES + MODEL_PREFIX_COUNT);
        check(std::memcmp(prefix, row->prefix, ID_PREFIX_LENGTH) == 0);
        check(prefix[0] == 'Z' && prefix[1] == 'M' && prefix[3] == '-');
    } else {
        for (const ModelPrefix& m : MODEL_PREFIXES) check(std::memcmp(prefix, m.prefix, ID_PREFIX_LENGTH) != 0);
    }

    // A version "d.dd" holds 16 banks exactly when it is above 2.86.
    const size_t v = ID_VERSION_POSITION;
    if (is_digit(id.at(v)) && id.at(v + 1) == '.' && is_digit(id.at(v + 2)) && is_digit(id.at(v + 3))) {
        unsigned version = (id.at(v) - '0') * 100u + (id.at(v + 2) - '0') * 10u + (id.at(v + 3) - '0');
        check(boot_version_holds_16_banks(id) == (version > OLDEST_16_BANK_BOOT));
    } else {
        boot_version_holds_16_banks(id);
    }

    check_name(id, ID_NAME_POSITION);
    check_name(id, ID_BUS_NAME_POSITION);

    IdReply tag = id;
    tag.drop_first();
    check(tag.length() == id.length() - 1);
    for (size_t i = 0; i < tag.length(); ++i) check(tag.at(i) == id.at(i + 1));
    check(tag.at(tag.length()) == 0);
    check_name(tag, ID_NAME_POSITION);
}

void checksum(FuzzPlatform& p) {
    int cs = query_checksum();
    ReadLog log(p.reads);
    uint8_t ack = log.byte_within(ACK_WAIT_S);
    if (ack != ACK) {
        check(cs == CHECKSUM_NONE && log.used() == p.reads.size());
        return;
    }
    uint8_t low = log.byte_within(1);
    uint8_t high = log.byte_within(1);
    check(cs == low + 256 * high && log.used() == p.reads.size());
    check(!p.writes.empty() &&
          p.writes.back().bytes == std::vector<uint8_t>(CMD_QUERY_CHECKSUM.begin(), CMD_QUERY_CHECKSUM.end()));
}

void tarplen_crc(FuzzPlatform& p) {
    uint32_t crc = tarplen_read_crc();
    check(crc <= 0xFFFF);
    if (p.script().finished() && p.reads.empty()) check(crc == 0);
    // Only a frame's address byte goes out with the ninth bit set.
    for (const WriteRecord& w : p.writes) {
        if (w.parity == SERIAL_PARITY_MARK) check(w.bytes.size() == 1 && w.bytes[0] == TARPLEN_ADDRESS);
        check(w.parity == SERIAL_PARITY_MARK || w.parity == SERIAL_PARITY_SPACE);
    }
    check(run_state().serial_settings.parity == SERIAL_PARITY_NONE);
}

void unlock(uint8_t config, FuzzPlatform& p) {
    RunState& rs = run_state();
    rs.unit.dsp = true;
    static const char* const names[] = {"FW_U.BIN", "fw.bin", "FW.NFF", "fw.igt"};
    rs.image_path = names[config & 3];
    rs.image_selected = config & 4;
    rs.package.version = static_cast<uint8_t>((config >> 3) & 3);
    rs.package.unlock_code = static_cast<uint16_t>(config * 0x0101u);
    bool refused = unlock_query();
    if (rs.package.version == 1 || rs.package.version == 2) {
        check(!refused && p.reads.empty() && p.writes.empty());
        return;
    }
    ReadLog log(p.reads);
    check(refused == (log.byte_within(5) == NAK) && log.used() == p.reads.size());
    // The query went out whole before the reply was read.
    size_t sent = 0;
    for (const WriteRecord& w : p.writes) sent += w.bytes.size();
    check(sent == CMD_UNLOCK_QUERY.size() + 2);
    check(p.writes.front().bytes[0] == GS);
}

void integrity_records(uint8_t config, FuzzPlatform& p) {
    RunState& rs = run_state();
    if (loaded_dsp_banks() != GAMING_IMAGE_BANKS) {
        std::vector<uint8_t> image(GAMING_IMAGE_BANKS * BANK_SIZE);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
        check(load_dsp_image(image.data(), image.size()).result == IMAGE_LOADED);
    }
    rs.image_path = "fw.igt";
    rs.image_is_igt = config & 1;
    rs.image_is_gds = config & 2;
    rs.image_bank_count = GAMING_IMAGE_BANKS;
    uint32_t crc = 0;
    for (unsigned k = GAMING_FIRST_BUFFER_BANK; k <= GAMING_IMAGE_BANKS; ++k) {
        crc = crc32_update(crc, image_buffer().bank(k), BANK_SIZE);
    }
    const uint8_t expected[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                 static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};

    uint8_t result = write_integrity_records();

    check(result == 0 || result == RECORDS_FAILED);
    check((result == RECORDS_FAILED) == rs.download_failed);
    const std::vector<uint8_t> finish(CMD_FINISH.begin(), CMD_FINISH.end());
    check((result == 0) == (!p.writes.empty() && p.writes.back().bytes == finish));
    // The first read that brought anything is the unit's CRC-32; records follow only when it matched.
    bool matched = false;
    for (const ReadRecord& r : p.reads) {
        if (r.timed_out()) continue;
        uint8_t reported[4] = {};
        std::memcpy(reported, r.bytes.data(), std::min(r.bytes.size(), sizeof reported));
        matched = r.requested == sizeof reported && std::memcmp(reported, expected, sizeof expected) == 0;
        break;
    }
    auto header = write_header(GAMING_CRC32_ADDRESS, 4);
    bool records_written = false;
    for (const WriteRecord& w : p.writes) {
        if (w.bytes.size() == header.size() && std::equal(header.begin(), header.end(), w.bytes.begin())) {
            records_written = true;
        }
    }
    check(!records_written || matched);
    check(result != 0 || matched);
}

// Distance from each "Found " to the " in COM" after it: a unit's name is at most nine
// characters, all of them printable.
void check_found_names(const std::string& out) {
    for (size_t at = out.find("Found "); at != std::string::npos; at = out.find("Found ", at + 1)) {
        size_t name = at + std::strlen("Found ");
        if (out.compare(name, 2, "a ") == 0) continue;
        size_t in = out.find(" in COM", name);
        check(in != std::string::npos && in - name <= NAME_LENGTH);
        for (size_t i = name; i < in; ++i) check(printable(static_cast<uint8_t>(out[i])));
    }
}

void search(uint8_t config, FuzzPlatform& p) {
    RunState& rs = run_state();
    static bool image_written = false;
    if (!image_written) {
        std::vector<uint8_t> image(SEARCH_IMAGE_SIZE, 0x5A);
        image[0] = SEARCH_IMAGE_START;
        write_scratch_file(SEARCH_IMAGE, image.data(), image.size());
        image_written = true;
    }
    rs.options.com_port_index = 1;
    rs.options.baud_rate = SEARCH_BAUD;
    rs.options.prompts_enabled = false;
    rs.options.vorne_board = config & 1;
    rs.image_selected = config & 2;
    if (rs.image_selected) rs.image_path = SEARCH_IMAGE;
    rs.new_boot_selected = config & 4;
    rs.boot_download_needed = rs.new_boot_selected;
    try {
        serial_search();
    } catch (const RunEnd&) {
    }
    check(rs.units_flashed <= 1);
    check_found_names(p.sim.console.out());
}
}  // namespace

FUZZ_IN_SCRATCH_DIRECTORY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fresh_run_state();
    FuzzPlatform p(data + 2, size - 2);
    set_platform(&p);
    RunState& rs = run_state();
    use_serial_link();
    rs.serial_port = p.make_port();
    switch (data[0] % 6) {
        case 0: identification(data[1], p); break;
        case 1: checksum(p); break;
        case 2: tarplen_crc(p); break;
        case 3: unlock(data[1], p); break;
        case 4: integrity_records(data[1], p); break;
        case 5:
            rs.serial_port.reset();
            search(data[1], p);
            break;
    }
    rs.serial_port.reset();
    set_platform(nullptr);
    return 0;
}
