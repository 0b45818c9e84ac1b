/*
 * Runs a byte-at-a-time state machine over what the host sends. take() decides by state_ whether a
 * byte extends a construct, is stored as data, or goes back to the caller as the start of a loader
 * command; answers go out through reply. pending_ and need_ are shared by several states, so each
 * construct sets them up afresh when it starts. Graphics and bitmaps are read by count, while
 * caret commands and templates are read up to a terminator. Results collect in resources, which
 * reset() leaves alone.
 */
#include "run_time_firmware.h"

#include <cstdlib>

namespace {
constexpr uint8_t ENQ = 0x05;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t GS = 0x1D;
constexpr uint8_t BITMAP_STORE = 0x34;
constexpr uint8_t BITMAP_SAVE = 0x69;
constexpr uint8_t STAR_EMULATION_STATUS = 0x28;
const std::string ESCAPE_TAIL = "[^]";
const std::string QUERY_TAIL = "<NXV/>";
const std::string TEMPLATE_END = "^z|$|^";
const std::string GRAPHIC_STORE = "l|A|F|";
constexpr size_t BITMAP_LENGTH_BYTES = 4;
constexpr uint8_t MODEL_QUERY = 'M';
constexpr uint8_t SERIAL_QUERY_LEAD = 'T';
const std::string SERIAL_QUERY_TAIL = "I\x01";
constexpr size_t STATUS_RECORD_SIZE = 29;
const std::string STATUS_RECORD_LEAD = "|S|T|A|T|";  // nine characters before the version
}  // namespace

std::vector<uint8_t> RunTimeFirmware::status_record() const {
    std::string r = identity.status_record.empty() ? STATUS_RECORD_LEAD + identity.version : identity.status_record;
    // Pads with spaces or cuts to exactly 29 bytes. With version 3.10 the lead fills offsets 0 to
    // 8, the version 9 to 12, and 16 spaces follow.
    r.resize(STATUS_RECORD_SIZE, ' ');
    return {r.begin(), r.end()};
}

std::vector<uint8_t> RunTimeFirmware::identification(bool after_resident_tag) const {
    bool resident = after_resident_tag && !identity.resident_prefix.empty();
    std::string prefix = resident ? identity.resident_prefix : identity.prefix;
    // With the default identity this gives 0001ZMD-3.10X, 13 characters, or 15 bytes once framed
    // by STX and ETX.
    std::string body = "0001" + prefix + identity.version + identity.tail;
    IdDialect dialect = identity.dialect;
    // These two dialects leave the body out of their answer, so the resident prefix could not be
    // seen without the switch to STX ... ETX.
    if (resident && (dialect == IdDialect::MOVIX || dialect == IdDialect::STAR_EMULATION)) dialect = IdDialect::STX_ETX;
    std::vector<uint8_t> r;
    auto framed = [&](uint8_t open, uint8_t close) {
        r.push_back(open);
        r.insert(r.end(), body.begin(), body.end());
        r.push_back(close);
    };
    switch (dialect) {
        case IdDialect::STAR: framed('*', '*'); break;
        case IdDialect::STX_ETX: framed(STX, ETX); break;
        case IdDialect::CARET: framed('^', '^'); break;
        case IdDialect::TAG:
            // The host drops the first stored byte of a tag reply: one byte more in front.
            r.push_back('<');
            r.push_back('T');
            r.insert(r.end(), body.begin(), body.end());
            r.push_back('<');
            break;
        case IdDialect::MOVIX: r = {'*', 'y'}; break;
        case IdDialect::STAR_EMULATION: r = {STAR_EMULATION_STATUS}; break;
        // An empty reply stands for no answer.
        case IdDialect::SILENT: break;
    }
    return r;
}

void RunTimeFirmware::reset() {
    // A construct half read is forgotten, while stored resources stay. need_ and bitmap_ need no
    // clearing, as they are set again before their next use.
    state_ = State::IDLE;
    pending_.clear();
    caret_.clear();
}

void RunTimeFirmware::finish_caret(std::vector<uint8_t>& reply) {
    // caret_ holds the text between the two carets. It is recorded before the cases below, so
    // unknown commands are kept too.
    resources.caret_commands.push_back("^" + caret_ + "^");
    if (caret_ == "l|D|F|$|") {
        resources.graphics.clear();
        ++resources.graphics_erased;
    } else if (caret_ == "R|$|DR|") {
        ++resources.template_sessions;
        state_ = State::TEMPLATE;
        pending_.clear();
        // Returns early, because the assignment at the end would replace TEMPLATE with CARET and
        // the template text would be read as commands.
        return;
    } else if (caret_ == "z|V|S|T|") {
        // Only remembered here; the answer comes with a later "Se|", which without this step gets
        // no reply.
        resident_tag_asked_ = true;
    } else if (caret_ == "Se|" && resident_tag_asked_) {
        // The resident tag selected, the unit introduces itself once more.
        reply = identification(true);
    }
    state_ = State::CARET;
}

std::vector<uint8_t> RunTimeFirmware::take(uint8_t b, std::vector<uint8_t>& reply) {
    switch (state_) {
        case State::IDLE:
        case State::CARET:
            // IDLE and CARET differ only in '^': in CARET it opens a command, in IDLE it is plain
            // data.
            if (b == ENQ) {
                if (on_usb) {
                    // The state is left as it was, since no query tail is awaited on USB.
                    reply = status_record();
                    return {};
                }
                reply = identification();
                // The answer is already given at ENQ; this state only swallows the tail so that it
                // does not end up as data.
                state_ = State::QUERY_TAIL;
                pending_.clear();
                return {};
            }
            if (b == ESC) {
                state_ = State::ESCAPE;
                pending_ = {b};
                return {};
            }
            if (b == GS) {
                state_ = State::GS1;
                pending_ = {b};
                return {};
            }
            if (b == '<') return {b};  // the tag form of the enter command is the loader's
            if (b == '^' && state_ == State::CARET) {
                caret_.clear();
                state_ = State::GRAPHIC_HEADER;  // decided once the command's letters are in
                return {};
            }
            resources.data.push_back(b);
            return {};
        case State::QUERY_TAIL:
            // "<NXV/>" follows ENQ on a point-to-point line; anything else is a new start.
            if (pending_.size() < QUERY_TAIL.size() && b == static_cast<uint8_t>(QUERY_TAIL[pending_.size()])) {
                pending_.push_back(b);
                if (pending_.size() == QUERY_TAIL.size()) state_ = State::IDLE;
                return {};
            }
            state_ = State::IDLE;
            // The byte that broke the tail is taken again as a fresh one, now from IDLE, so this
            // goes only one call deep. Tail bytes matched before it are discarded.
            return take(b, reply);
        case State::ESCAPE:
            pending_.push_back(b);
            // The whole escape is five bytes, ESC [ ^ ] ESC. pending_ already holds the first, so
            // the second byte is checked against index 0 of the tail, and the fifth, at index 3,
            // must be ESC.
            if (pending_.size() <= ESCAPE_TAIL.size() + 2) {
                size_t i = pending_.size() - 2;
                bool ok = i < ESCAPE_TAIL.size() ? b == static_cast<uint8_t>(ESCAPE_TAIL[i]) : b == ESC;
                if (!ok) {
                    // Not the caret escape after all, so everything held back, this byte included,
                    // is data: ESC [ A stores three bytes.
                    resources.data.insert(resources.data.end(), pending_.begin(), pending_.end());
                    state_ = State::IDLE;
                } else if (pending_.size() == ESCAPE_TAIL.size() + 2) {
                    ++resources.caret_escapes;
                    state_ = State::AFTER_ESCAPE;
                }
            }
            return {};
        case State::AFTER_ESCAPE:
            // Set before the byte is looked at, so that a '^' coming straight after the escape,
            // without the optional space, already opens a command.
            state_ = State::CARET;
            if (b == ' ') return {};
            return take(b, reply);
        case State::GRAPHIC_HEADER:
            // Inside "^...": a graphic store is known by its letters, others run to the closing '^'.
            if (b == '^') {
                finish_caret(reply);
                return {};
            }
            caret_.push_back(static_cast<char>(b));
            if (caret_.size() > GRAPHIC_STORE.size() && caret_.compare(0, GRAPHIC_STORE.size(), GRAPHIC_STORE) == 0) {
                // l|A|F|id|size| : the size ends with its '|'
                size_t bars = 0;
                for (char c : caret_) bars += c == '|';
                // For l|A|F|a|120| the fifth bar is the one after 120. Until it arrives the size
                // may still gain digits.
                if (bars == 5) {
                    graphic_header_ = caret_;
                    // The search starts at the id, at index 6, and finds the bar behind it at 7,
                    // so the size starts at 8; strtoul stops at the closing bar and gives 120.
                    size_t size_start = caret_.find('|', GRAPHIC_STORE.size()) + 1;
                    need_ = std::strtoul(caret_.c_str() + size_start, nullptr, 10);
                    pending_.clear();
                    // Size 0 skips the data state, which checks the count only after adding a byte
                    // and so would never see 0.
                    state_ = need_ ? State::GRAPHIC_DATA : State::GRAPHIC_END;
                }
            }
            return {};
        case State::GRAPHIC_DATA:
            pending_.push_back(b);
            // Only the count ends the data, so a '^' inside a graphic is kept as data.
            if (pending_.size() == need_) state_ = State::GRAPHIC_END;
            return {};
        case State::GRAPHIC_END:
            // "|^" closes the stored graphic.
            if (b == '^') {
                char id = graphic_header_[GRAPHIC_STORE.size()];
                // A graphic stored again under the same id replaces the earlier one, while
                // graphic_order keeps an entry for both.
                resources.graphics[id] = pending_;
                resources.graphic_order.push_back(graphic_header_);
                resources.caret_commands.push_back("^" + graphic_header_ + "...|^");
                state_ = State::CARET;
            }
            return {};
        case State::TEMPLATE:
            resources.templates.push_back(static_cast<char>(b));
            // The end can only be told from the last six characters, so the terminator is first
            // stored with the text and then cut off.
            if (resources.templates.size() >= TEMPLATE_END.size() &&
                resources.templates.compare(resources.templates.size() - TEMPLATE_END.size(), TEMPLATE_END.size(),
                                            TEMPLATE_END) == 0) {
                resources.templates.resize(resources.templates.size() - TEMPLATE_END.size());
                // The caret escapes sent before the text are the firmware's, not the text's.
                const std::string escape = std::string("\x1B") + ESCAPE_TAIL + "\x1B ";
                // Each escape taken out of the text is counted as one, just as those met outside a
                // template are.
                for (size_t at; (at = resources.templates.find(escape)) != std::string::npos;) {
                    resources.templates.erase(at, escape.size());
                    ++resources.caret_escapes;
                }
                resources.caret_commands.push_back(TEMPLATE_END);
                state_ = State::CARET;
            }
            return {};
        case State::GS1:
            pending_.push_back(b);
            if (b == GS) {
                state_ = State::GS2;
                return {};
            }
            if (b == SERIAL_QUERY_LEAD) {
                state_ = State::SERIAL_QUERY;
                return {};
            }
            state_ = State::IDLE;
            // Not a run-time command: the GS held back and this byte go to the owner together, in
            // order. Moving pending_ out is fine because the next construct assigns or clears it
            // before use.
            return std::move(pending_);
        case State::SERIAL_QUERY:
            // GS T I 0x01: the serial number.
            pending_.push_back(b);
            // pending_ starts with GS T, so the third byte is checked against index 0 ('I') and
            // the fourth against index 1 (0x01).
            if (b != static_cast<uint8_t>(SERIAL_QUERY_TAIL[pending_.size() - 3])) {
                state_ = State::IDLE;
                return std::move(pending_);
            }
            if (pending_.size() == 2 + SERIAL_QUERY_TAIL.size()) {
                reply.assign(identity.serial_number.begin(), identity.serial_number.end());
                state_ = State::IDLE;
            }
            return {};
        case State::GS2:
            pending_.push_back(b);
            if (b == BITMAP_STORE) {
                bitmap_.clear();
                need_ = 0;
                // pending_ now counts the length bytes, so the GS GS and command byte in it must
                // go first.
                pending_.clear();
                state_ = State::BITMAP_LENGTH;
                return {};
            }
            // Each remaining outcome ends the construct, whether answered, counted or handed back.
            state_ = State::IDLE;
            if (b == MODEL_QUERY) {
                reply.assign(identity.model.begin(), identity.model.end());
                return {};
            }
            if (b == BITMAP_SAVE) {
                ++resources.bitmaps_saved;
                return {};
            }
            // All three bytes go to the owner, for example GS GS 0xFD, which the loader's side
            // needs whole.
            return std::move(pending_);
        case State::BITMAP_LENGTH:
            // The length comes low byte first, and the number of bytes so far gives the shift: 00
            // 01 00 00 makes 1 << 8, or 256.
            need_ |= static_cast<size_t>(b) << (8 * pending_.size());
            pending_.push_back(b);
            if (pending_.size() == BITMAP_LENGTH_BYTES) {
                if (need_ == 0) {
                    // An empty bitmap is stored at once, since BITMAP_DATA would wait for a byte
                    // and then never match 0.
                    resources.bitmaps.push_back({});
                    state_ = State::IDLE;
                } else {
                    state_ = State::BITMAP_DATA;
                }
            }
            return {};
        case State::BITMAP_DATA:
            bitmap_.push_back(b);
            if (bitmap_.size() == need_) {
                resources.bitmaps.push_back(bitmap_);
                state_ = State::IDLE;
            }
            return {};
    }
    return {};
}
