// The transcript as a decorator of the chosen platform: serial ports, USB
// handles and their driver facets are wrapped, so every backend and the
// simulator are traced alike without knowing it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/forwarding_platform.h"
#include "platform/free_file_name.h"
#include "platform/platform.h"
#include "platform/trace.h"

namespace {
constexpr size_t SHOWN_EDGE = 16;  // a longer block shows its first and last this many bytes
constexpr size_t NOTE_MAX = 256;
constexpr uint8_t ASCII_FIRST = 0x20;
constexpr uint8_t ASCII_LAST = 0x7E;
constexpr size_t ASCII_SHOWN_FROM = 2;  // printable bytes in a line before it gets its text column
constexpr uint8_t CLASS_TYPE = 1;       // of a vendor-or-class request record
constexpr const char* NO_LINK = "-";
// The writer compares these three direction marks by pointer, not by content. Pass the constants
// themselves: another literal that spells "->" may have a different address and would then count
// as a different direction.
constexpr const char* SENT = "->";
constexpr const char* RECEIVED = "<-";
constexpr const char* NOTED = "--";

const char* status_text(UsbStatus s) {
    switch (s) {
        case UsbStatus::OK: return "ok";
        case UsbStatus::TIMED_OUT: return "time-out";
        case UsbStatus::DEVICE_GONE: return "device gone";
        case UsbStatus::NOT_SERVED: return "not served";
        case UsbStatus::NO_ACCESS: return "no access";
        case UsbStatus::REQUEST_FAILED: return "failed";
    }
    // Reached when the value matches none of the cases above, so a status is never a null pointer
    // for the callers that append it to a string.
    return "failed";
}

// LETTERS takes six bytes with its terminator, so the valid indices are 0 to 4: parity 2 gives
// 'E', while 5 and above give '?' instead of reading the terminator.
char parity_letter(uint8_t parity) {
    static constexpr char LETTERS[] = "NOEMS";
    return parity < sizeof LETTERS - 1 ? LETTERS[parity] : '?';
}

std::string formatted(const char* format, va_list args) {
    char text[NOTE_MAX];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

// The declaration stands apart because GCC does not accept a trailing attribute on a function
// definition. The attribute makes the compiler check each call's arguments against its format,
// which is parameter 1 with the values starting at 2.
std::string printf_text(const char* format, ...) TRACE_PRINTF(1, 2);
std::string printf_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    return text;
}

// The bytes of one line: all of them up to twice SHOWN_EDGE, else both edges and the length.
class ByteDigest {
public:
    void add(const uint8_t* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (head_.size() < SHOWN_EDGE) {
                head_.push_back(data[i]);
            } else {
                tail_[tail_count_ % SHOWN_EDGE] = data[i];
                ++tail_count_;
            }
        }
        count_ += n;
    }
    size_t count() const { return count_; }
    std::string text() const {
        std::string out;
        auto put = [&out](uint8_t b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%s%02X", out.empty() ? "" : " ", b);
            out += hex;
        };
        for (uint8_t b : head_) put(b);
        if (tail_count_ > SHOWN_EDGE) out += " ..";
        size_t logged = std::min(tail_count_, SHOWN_EDGE);
        for (size_t i = tail_count_ - logged; i < tail_count_; ++i) put(tail_[i % SHOWN_EDGE]);
        if (tail_count_ > SHOWN_EDGE) out += printf_text(" (%zu bytes)", count_);
        std::string ascii = ascii_text();
        if (!ascii.empty()) out += "  [" + ascii + "]";
        return out;
    }
    // The shown bytes as characters, '.' for those that are not printable; empty
    // when none is, so binary blocks stay as they were.
    std::string ascii_text() const {
        std::string out;
        size_t printable = 0;
        auto put = [&out, &printable](uint8_t b) {
            bool p = b >= ASCII_FIRST && b <= ASCII_LAST;
            printable += p ? 1 : 0;
            out += p ? static_cast<char>(b) : '.';
        };
        for (uint8_t b : head_) put(b);
        if (tail_count_ > SHOWN_EDGE) out += "..";
        size_t logged = std::min(tail_count_, SHOWN_EDGE);
        for (size_t i = tail_count_ - logged; i < tail_count_; ++i) put(tail_[i % SHOWN_EDGE]);
        return printable >= ASCII_SHOWN_FROM ? out : std::string();
    }

private:
    std::vector<uint8_t> head_;
    uint8_t tail_[SHOWN_EDGE] = {};
    size_t tail_count_ = 0;
    size_t count_ = 0;
};

// Not an owner: it points at the writer held by the running TraceSession, whose destructor clears
// it before giving up its share. Null means no transcript, which is the one test trace_on and
// trace_note make.
TraceWriter* active_writer = nullptr;

// Text from outside (arguments, folder names) with its control bytes made visible.
std::string printable_text(const std::string& text) {
    std::string shown;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < ASCII_FIRST || u > ASCII_LAST) {
            shown += printf_text("\\x%02X", u);
        } else {
            shown += c;
        }
    }
    return shown;
}

// An argument as a shell would need it typed again.
std::string quoted_argument(const std::string& a) {
    std::string shown = printable_text(a);
    if (!shown.empty() && shown.find_first_of(" \t'\"$`\\|&;<>()*?") == std::string::npos) return shown;
    std::string q = "'";
    for (char c : shown) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Matches the word anywhere and in any case, so "Errors: 2" counts too. The cast to unsigned char
// is needed because tolower is undefined for negative char values.
bool says_error(const std::string& line) {
    std::string lower;
    for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("error") != std::string::npos;
}

}  // namespace

// Writes the lines, flushed one by one. Bytes in a row one way on one link
// make one line: a command that goes out byte by byte reads as the command.
class TraceWriter {
public:
    // Failures of the file are said on console's standard error, once.
    TraceWriter(std::FILE* file, std::string name, Platform& clock, Platform* console)
        : file_(file), name_(std::move(name)), clock_(clock), console_(console), start_ms_(clock.tick_ms()) {
        hold_file_size_signal();
    }
    ~TraceWriter() { close(); }
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void close() {
        if (!file_) return;
        flush_pending();
        flush_held();
        if (!file_) return;  // a failed write closed it
        std::fclose(file_);
        file_ = nullptr;
        release_file_size_signal();
    }
    const std::string& name() const { return name_; }
    // Header lines, before any exchange.
    void header_line(const std::string& text) { put_text("# " + text + "\n"); }

    // Flushing first closes the line being gathered. Without it, a second command sent the same
    // way on the same link would run on under the first one's name. A name that no bytes have used
    // yet is replaced.
    void command(std::string meaning) {
        flush_pending();
        meaning_ = std::move(meaning);
    }
    void reply(std::string meaning) {
        flush_pending();
        reply_meaning_ = std::move(meaning);
    }
    // A length of zero still opens a line, so a send that moved nothing has a line for send_failed
    // to finish.
    void sent(const std::string& link, const uint8_t* data, size_t n) { pend(link, SENT, data, n); }
    void received(const std::string& link, const uint8_t* data, size_t n) { pend(link, RECEIVED, data, n); }
    // A send that failed ends its line with how.
    void send_failed(const std::string& what) {
        if (!pending_) return;
        // Adds the failure to the name taken when the line began, as in "name: short write", or
        // stands alone when there was none. The flush ends the line, so a retry starts a new one.
        pending_meaning_ += pending_meaning_.empty() ? what : ": " + what;
        flush_pending();
    }
    // A line of bytes (may be none) with a meaning; the pending command name goes first.
    void line(const std::string& link, const char* direction, const uint8_t* data, size_t n,
              const std::string& meaning) {
        // Unlike pend, this writes at once and joins nothing. Gathered bytes are flushed first so
        // that the file keeps the order of events. The data may be null when n is 0, since nothing
        // is then read from it.
        if (!file_) return;
        flush_pending();
        ByteDigest bytes;
        bytes.add(data, n);
        // A note of its own leaves the command's name for the bytes it names.
        std::string named = direction == NOTED ? std::string() : take_meaning();
        // A request that reads data back may itself be the command, so its name is tried first
        // here, whereas pend gives received bytes the reply name alone. The reply name is used up
        // only when no command name was waiting.
        if (named.empty() && direction == RECEIVED) named = std::exchange(reply_meaning_, std::string());
        if (!named.empty() && !meaning.empty()) named += ": ";
        write_line(elapsed_ms(), link, direction, bytes.text(), named + meaning);
        // Remembered so that event(), which is given no link, can file its line under the one last
        // active.
        link_ = link;
    }
    void event(const std::string& meaning) { line(link_.empty() ? NO_LINK : link_, NOTED, nullptr, 0, meaning); }

    void console_text(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            char c = text[i];
            if (c == '\n' || c == '\r') {
                // A line cleared with blanks (a wait's countdown) is no line the operator saw.
                if (console_line_.find_first_not_of(' ') != std::string::npos) last_console_line_ = console_line_;
                // What the operator is told went wrong stands where it happened.
                if (c == '\n' && says_error(console_line_)) event("console: " + console_line_);
                console_line_.clear();
            } else if (static_cast<unsigned char>(c) >= ' ') {
                console_line_ += c;
            }
        }
    }
    std::string last_console_line() const { return console_line_.empty() ? last_console_line_ : console_line_; }

private:
    uint32_t elapsed_ms() { return clock_.tick_ms() - start_ms_; }
    std::string take_meaning() { return std::exchange(meaning_, std::string()); }
    // Bytes in a row one way on one link gather into one line.
    void pend(const std::string& link, const char* direction, const uint8_t* data, size_t n) {
        if (!file_) return;
        if (pending_ && (link != pending_link_ || direction != pending_direction_)) flush_pending();
        if (!pending_) {
            pending_ = true;
            pending_link_ = link;
            pending_direction_ = direction;
            pending_ms_ = elapsed_ms();
            // A command's name goes with what is sent, not with a reply that comes first.
            pending_meaning_ = direction == SENT ? take_meaning() : std::exchange(reply_meaning_, std::string());
            pending_bytes_ = ByteDigest{};
        }
        pending_bytes_.add(data, n);
        link_ = link;
    }
    void flush_pending() {
        if (!pending_) return;
        pending_ = false;
        write_line(pending_ms_, pending_link_, pending_direction_, pending_bytes_.text(), pending_meaning_);
    }
    static std::string line_text(uint32_t ms, const std::string& link, const char* direction, const std::string& bytes,
                                 const std::string& meaning) {
        // Notes carry names from outside (files, replies): one line each, in ASCII, whatever they hold.
        return printf_text("%8u ms  %-16s %s  ", ms, printable_text(link).c_str(), direction) + bytes +
               (meaning.empty() ? "" : (bytes.empty() ? "| " : "  | ")) + printable_text(meaning) + "\n";
    }
    // A read that brought nothing, as drains and polls make them by the hundred.
    static bool foldable(const char* direction, const std::string& bytes) {
        return direction == RECEIVED && bytes.empty();
    }
    void write_line(uint32_t ms, const std::string& link, const char* direction, const std::string& bytes,
                    const std::string& meaning) {
        if (!file_) return;
        if (held_count_ > 0 && foldable(direction, bytes) && link == held_link_ && meaning == held_meaning_) {
            ++held_count_;
            held_last_ms_ = ms;
            return;
        }
        flush_held();
        if (foldable(direction, bytes)) {
            held_count_ = 1;
            held_ms_ = held_last_ms_ = ms;
            held_link_ = link;
            held_meaning_ = meaning;
            return;
        }
        put_text(line_text(ms, link, direction, bytes, meaning));
    }
    // Empty reads in a row make one line with their count.
    void flush_held() {
        if (held_count_ == 0) return;
        std::string meaning = held_meaning_;
        if (held_count_ > 1)
            meaning += printf_text(" (%u times in a row, the last at %u ms)", held_count_, held_last_ms_);
        held_count_ = 0;
        put_text(line_text(held_ms_, held_link_, RECEIVED, "", meaning));
    }
    // The transcript never ends or changes the run: the first failed write is
    // said once, a last line tries to say where it stops, and nothing more is written.
    void put_text(const std::string& text) {
        if (!file_) return;
        bool ok = std::fputs(text.c_str(), file_) >= 0;
        ok = std::fflush(file_) == 0 && ok;
        if (ok) return;
        std::string why = std::strerror(errno);
        std::fputs(("-- the transcript stops here: " + why + "\n").c_str(), file_);
        std::fclose(file_);
        file_ = nullptr;
        release_file_size_signal();
        if (console_) {
            std::string line = printf_text("Trace file %s cannot be written (%s): the transcript stops there\n",
                                           name_.c_str(), why.c_str());
            console_->console_write(CONSOLE_STDERR, line.data(), line.size());
        }
    }

    std::FILE* file_;
    std::string name_;
    Platform& clock_;
    Platform* console_;
    uint32_t start_ms_;
    unsigned held_count_ = 0;  // empty reads in a row not written yet
    uint32_t held_ms_ = 0;
    uint32_t held_last_ms_ = 0;
    std::string held_link_;
    std::string held_meaning_;
    std::string link_;
    // The name given by command(), waiting for the bytes it belongs to; reply_meaning_ does the
    // same for reply(). They are separate so that both can be announced before the exchange
    // starts.
    std::string meaning_;
    std::string reply_meaning_;
    bool pending_ = false;  // a line of bytes is being gathered
    std::string pending_link_;
    const char* pending_direction_ = SENT;
    uint32_t pending_ms_ = 0;
    std::string pending_meaning_;
    ByteDigest pending_bytes_;
    std::string console_line_;
    std::string last_console_line_;
};

namespace {
class TracingSerialPort : public SerialPort {
public:
    TracingSerialPort(std::unique_ptr<SerialPort> inner, unsigned number, std::shared_ptr<TraceWriter> writer)
        : inner_(std::move(inner)), number_(number), writer_(std::move(writer)) {
        // The name until settings are applied; after that it also carries baud rate and parity,
        // for example "COM3 9600/N".
        link_ = printf_text("COM%u", number_);
    }
    // Runs before inner_ is destroyed, so the line precedes the real close. The shared writer is
    // still there even if the session has ended.
    ~TracingSerialPort() override { writer_->line(link_, NOTED, nullptr, 0, "close"); }

    bool apply_settings(const SerialSettings& settings) override {
        bool ok = inner_->apply_settings(settings);
        // Logs a refusal or a change of baud rate or parity. Applying the same values again passes
        // through without a line, and because link_ stays the same it does not split gathered
        // bytes by name.
        if (settings.baud_rate != settings_.baud_rate || settings.parity != settings_.parity || !ok) {
            settings_ = settings;
            link_ = printf_text("COM%u %u/%c", number_, settings.baud_rate, parity_letter(settings.parity));
            writer_->line(link_, NOTED, nullptr, 0, ok ? "line settings" : "line settings refused");
        }
        return ok;
    }
    bool apply_timeouts(const SerialTimeouts& timeouts) override {
        // Kept because a read that times out returns just 0, and read() needs the limits to say
        // how long that took.
        timeouts_ = timeouts;
        return inner_->apply_timeouts(timeouts);
    }
    // A positive count joins the line being gathered; zero is logged as a time-out and a negative
    // value as an error, each on a line of its own that ends the gathering.
    long read(uint8_t* buffer, size_t length) override {
        long n = inner_->read(buffer, length);
        if (n > 0) {
            writer_->received(link_, buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            // The limit worked out from the settings, not a measured time: a constant of 500 ms
            // and 10 ms per byte for 20 bytes give 700 ms.
            uint32_t ms =
                timeouts_.read_total_constant_ms + timeouts_.read_total_per_byte_ms * static_cast<uint32_t>(length);
            writer_->line(link_, RECEIVED, nullptr, 0, printf_text("time-out after %u ms", ms));
        } else {
            writer_->line(link_, RECEIVED, nullptr, 0, "read error");
        }
        return n;
    }
    bool hung_up() override { return inner_->hung_up(); }
    long write(const uint8_t* buffer, size_t length) override {
        long n = inner_->write(buffer, length);
        // Logged after the inner write, so the line shows the bytes accepted and not the bytes
        // asked for. A negative result becomes 0 here before the cast, which would otherwise turn
        // it into a huge length.
        writer_->sent(link_, buffer, n > 0 ? static_cast<size_t>(n) : 0);
        if (n != static_cast<long>(length)) writer_->send_failed(n < 0 ? "write error" : "short write");
        return n;
    }

private:
    std::unique_ptr<SerialPort> inner_;
    unsigned number_;
    std::shared_ptr<TraceWriter> writer_;
    std::string link_;
    SerialSettings settings_;
    SerialTimeouts timeouts_;
};

// What every wrapped USB request shares: its link name and the writer.
struct UsbTraceContext {
    std::string link;
    std::shared_ptr<TraceWriter> writer;

    // Shows r.count bytes from data, so a caller whose result does not count the bytes worth
    // showing passes an adjusted copy. The result comes back unchanged, which lets a wrapper log
    // and return in one expression.
    UsbResult noted(UsbResult r, const char* direction, const uint8_t* data, const std::string& what) const {
        std::string meaning = r.ok() ? what : what + ": " + status_text(r.status);
        writer->line(link, direction, data, r.count, meaning);
        return r;
    }
};

class TracingPrinterClass : public UsbPrinterClassFacet {
public:
    TracingPrinterClass(UsbPrinterClassFacet& inner, const UsbTraceContext& t) : inner_(inner), t_(t) {}
    UsbResult port_status(uint8_t& status, uint32_t timeout_ms) override {
        UsbResult r = inner_.port_status(status, timeout_ms);
        UsbResult logged = r;
        // The status byte comes back through the parameter, so the log is told to show one byte on
        // success and none on failure, when the parameter may not have been set. The caller still
        // gets the untouched result.
        logged.count = r.ok() ? 1 : 0;
        t_.noted(logged, RECEIVED, &status, "port status");
        return r;
    }
    UsbResult vendor_get_command(uint8_t request, uint16_t value, uint8_t* reply, size_t length,
                                 uint32_t timeout_ms) override {
        return t_.noted(inner_.vendor_get_command(request, value, reply, length, timeout_ms), RECEIVED, reply,
                        printf_text("vendor get command 0x%02X value 0x%04X", request, value));
    }

private:
    UsbPrinterClassFacet& inner_;
    const UsbTraceContext& t_;
};

class TracingEzusb : public UsbEzusbFacet {
public:
    TracingEzusb(UsbEzusbFacet& inner, const UsbTraceContext& t) : inner_(inner), t_(t) {}
    UsbResult vendor_request(const EzusbVendorRequest& q, uint32_t timeout_ms) override {
        UsbResult r = inner_.vendor_request(q, timeout_ms);
        UsbResult logged = r;
        // Direction 0 carries its single byte in the request record itself; it is shown if the
        // request succeeded.
        logged.count = q.direction == 0 && r.ok() ? 1 : 0;
        t_.noted(logged, SENT, &q.data, printf_text("vendor request 0x%02X value 0x%04X", q.request, q.value));
        return r;
    }
    UsbResult vendor_or_class_request(const EzusbVendorOrClassRequest& q, uint8_t* data, size_t length,
                                      uint32_t timeout_ms) override {
        UsbResult r = inner_.vendor_or_class_request(q, data, length, timeout_ms);
        UsbResult logged = r;
        // For outgoing data the whole length is shown on success; for incoming data the count
        // reported by the inner call stands.
        if (q.direction == 0 && r.ok()) logged.count = length;
        t_.noted(logged, q.direction ? RECEIVED : SENT, data,
                 printf_text("%s request 0x%02X value 0x%04X", q.type == CLASS_TYPE ? "class" : "vendor", q.request,
                             q.value));
        return r;
    }
    UsbResult anchor_download(uint16_t address, const uint8_t* data, size_t length, uint32_t timeout_ms) override {
        return t_.noted(inner_.anchor_download(address, data, length, timeout_ms), SENT, data,
                        printf_text("memory download at 0x%04X", address));
    }
    UsbResult bulk_write_on_pipe(uint32_t pipe, const uint8_t* data, size_t length, uint32_t timeout_ms) override {
        return t_.noted(inner_.bulk_write_on_pipe(pipe, data, length, timeout_ms), SENT, data,
                        printf_text("bulk write on pipe %u", pipe));
    }

private:
    UsbEzusbFacet& inner_;
    const UsbTraceContext& t_;
};

class TracingGeneric : public UsbGenericFacet {
public:
    TracingGeneric(UsbGenericFacet& inner, const UsbTraceContext& t) : inner_(inner), t_(t) {}
    UsbResult driver_version(uint32_t& v) override { return value(inner_.driver_version(v), v, "driver version"); }
    UsbResult usbdi_version(uint32_t& v) override { return value(inner_.usbdi_version(v), v, "USB stack version"); }
    UsbResult alt_setting(uint8_t& s) override { return value(inner_.alt_setting(s), s, "alternate setting"); }
    UsbResult device_address(uint8_t& a) override { return value(inner_.device_address(a), a, "device address"); }
    UsbResult device_name(char* name, size_t length) override {
        return t_.noted(inner_.device_name(name, length), RECEIVED, reinterpret_cast<uint8_t*>(name), "device name");
    }
    UsbResult friendly_name(char* name, size_t length) override {
        return t_.noted(inner_.friendly_name(name, length), RECEIVED, reinterpret_cast<uint8_t*>(name),
                        "friendly name");
    }
    UsbResult control_transfer(const UsbSetup& s, uint8_t* data, size_t length, uint32_t timeout_ms) override {
        return t_.noted(inner_.control_transfer(s, data, length, timeout_ms),
                        (s.request_type & USB_DIRECTION_IN) ? RECEIVED : SENT, data,
                        printf_text("control 0x%02X 0x%02X value 0x%04X index 0x%04X", s.request_type, s.request,
                                    s.value, s.index));
    }
    UsbResult endpoint_transfer(uint8_t endpoint, UsbTransferMode mode, uint8_t* data, size_t length,
                                uint32_t timeout_ms) override {
        return t_.noted(inner_.endpoint_transfer(endpoint, mode, data, length, timeout_ms),
                        (endpoint & USB_DIRECTION_IN) ? RECEIVED : SENT, data,
                        printf_text("endpoint 0x%02X transfer", endpoint));
    }
    UsbResult abort_pipe(uint8_t endpoint) override {
        return t_.noted(inner_.abort_pipe(endpoint), NOTED, nullptr, printf_text("abort pipe 0x%02X", endpoint));
    }

private:
    template <typename T>
    UsbResult value(UsbResult r, T v, const char* what) {
        UsbResult logged = r;
        // The number is written into the text and no data pointer is passed, so the count must be
        // 0 or the digest would read through null.
        logged.count = 0;
        t_.noted(logged, RECEIVED, nullptr, r.ok() ? printf_text("%s %u", what, static_cast<unsigned>(v)) : what);
        return r;
    }

    UsbGenericFacet& inner_;
    const UsbTraceContext& t_;
};

class TracingUsbHandle : public UsbHandle {
public:
    TracingUsbHandle(std::unique_ptr<UsbHandle> inner, UsbTraceContext context)
        : inner_(std::move(inner)), t_(std::move(context)) {
        // Wraps just the facets the inner handle offers, so a caller that tests printer_class(),
        // ezusb() or generic() for null gets the same answer as without tracing. The inner facets
        // are asked for once and kept by reference, so they must stay valid as long as the inner
        // handle.
        if (UsbPrinterClassFacet* f = inner_->printer_class()) printer_.emplace(*f, t_);
        if (UsbEzusbFacet* f = inner_->ezusb()) ezusb_.emplace(*f, t_);
        if (UsbGenericFacet* f = inner_->generic()) generic_.emplace(*f, t_);
    }
    ~TracingUsbHandle() override { t_.writer->line(t_.link, NOTED, nullptr, 0, "close"); }

    UsbDriver driver() const override { return inner_->driver(); }
    UsbResult close() override { return t_.noted(inner_->close(), NOTED, nullptr, "let go"); }
    UsbResult bulk_read(uint8_t* buffer, size_t length, uint32_t timeout_ms) override {
        UsbResult r = inner_->bulk_read(buffer, length, timeout_ms);
        // A time-out may still have delivered bytes; they are shown on the same line as the
        // time-out. A successful read is gathered instead, so a reply that arrives in several
        // reads appears as one line.
        if (r.status == UsbStatus::TIMED_OUT) {
            t_.writer->line(t_.link, RECEIVED, buffer, r.count, printf_text("time-out after %u ms", timeout_ms));
            return r;
        }
        if (r.ok()) {
            t_.writer->received(t_.link, buffer, r.count);
            return r;
        }
        return t_.noted(r, RECEIVED, buffer, "");
    }
    UsbResult bulk_write(const uint8_t* buffer, size_t length, uint32_t timeout_ms) override {
        UsbResult r = inner_->bulk_write(buffer, length, timeout_ms);
        t_.writer->sent(t_.link, buffer, r.count);
        if (!r.ok()) t_.writer->send_failed(status_text(r.status));
        return r;
    }
    UsbPrinterClassFacet* printer_class() override { return printer_ ? &*printer_ : nullptr; }
    UsbEzusbFacet* ezusb() override { return ezusb_ ? &*ezusb_ : nullptr; }
    UsbGenericFacet* generic() override { return generic_ ? &*generic_ : nullptr; }

private:
    std::unique_ptr<UsbHandle> inner_;
    // The facet wrappers below hold references to this member. It is therefore declared before
    // them, so that it is built first and destroyed last, and the handle must not be moved while
    // they exist.
    UsbTraceContext t_;
    std::optional<TracingPrinterClass> printer_;
    std::optional<TracingEzusb> ezusb_;
    std::optional<TracingGeneric> generic_;
};

// "USB\VID_0DD4&PID_0195..." as "USB 0dd4:0195"; the path when the ID says nothing.
std::string usb_link_name(const std::string& hardware_id, const std::string& path) {
    // Searches an upper-case copy, so the ID may come in either case, and returns up to four
    // characters in lower case. A missing key gives an empty string and a cut-off one such as
    // "PID_01" gives two characters; both fail the size test below and the path is used.
    auto field = [&hardware_id](const char* key) {
        std::string upper;
        for (char c : hardware_id) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        size_t at = upper.find(key);
        if (at == std::string::npos) return std::string();
        std::string value = upper.substr(at + std::strlen(key), 4);
        for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return value;
    };
    std::string vid = field("VID_");
    std::string pid = field("PID_");
    if (vid.size() == 4 && pid.size() == 4) return "USB " + vid + ":" + pid;
    return "USB " + path;
}

const char* driver_name(UsbDriver d) {
    switch (d) {
        case UsbDriver::PRINTER_CLASS: return "printer class";
        case UsbDriver::EZUSB: return "EZ-USB";
        case UsbDriver::GENERIC: return "generic";
    }
    return "";
}
}  // namespace

class TracingPlatform : public ForwardingPlatform {
public:
    TracingPlatform(Platform& inner, std::shared_ptr<TraceWriter> writer)
        : ForwardingPlatform(inner), writer_(std::move(writer)) {}

    void console_write(ConsoleStream stream, const char* text, size_t length) override {
        writer_->console_text(text, length);
        inner_.console_write(stream, text, length);
    }

    void sleep_ms(uint32_t ms) override {
        writer_->event(printf_text("wait %u ms", ms));
        inner_.sleep_ms(ms);
    }

    std::unique_ptr<SerialPort> serial_open(unsigned port_number) override {
        std::unique_ptr<SerialPort> port = inner_.serial_open(port_number);
        std::string link = printf_text("COM%u", port_number);
        if (!port) {
            SerialOpenFailure why = inner_.serial_open_failure();
            std::string text = "does not open";
            if (!why.device.empty()) text += " (" + why.device + ")";
            if (why.fault == SerialOpenFault::NO_DEVICE) text += ": no such port";
            if (why.fault != SerialOpenFault::NO_DEVICE && !why.reason.empty()) text += ": " + why.reason;
            writer_->line(link, NOTED, nullptr, 0, text);
            return port;
        }
        writer_->line(link, NOTED, nullptr, 0, "open");
        return std::make_unique<TracingSerialPort>(std::move(port), port_number, writer_);
    }

    UsbOpenResult usb_open(UsbDriver driver, const std::string& path) override {
        UsbOpenResult opened = inner_.usb_open(driver, path);
        std::string link = usb_link_name(hardware_id_of(path), path);
        std::string what = printf_text("open through the %s driver", driver_name(driver));
        writer_->line(link, NOTED, nullptr, 0, opened.handle ? what : what + ": " + status_text(opened.status));
        if (opened.handle) {
            opened.handle =
                std::make_unique<TracingUsbHandle>(std::move(opened.handle), UsbTraceContext{link, writer_});
        }
        return opened;
    }

private:
    std::shared_ptr<TraceWriter> writer_;
};

bool trace_on() {
    return active_writer != nullptr;
}

void trace_note(TraceNote kind, const char* format, ...) {
    // Tested before any formatting, so a run without a transcript does not pay for building the
    // text.
    if (!active_writer) return;
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    switch (kind) {
        case TraceNote::COMMAND: active_writer->command(std::move(text)); break;
        case TraceNote::REPLY: active_writer->reply(std::move(text)); break;
        case TraceNote::EVENT: active_writer->event(text); break;
    }
}

TraceSession::TraceSession(const std::vector<std::string>& arguments, const char* version) {
    const char* name = std::getenv(TRACE_ENVIRONMENT_VARIABLE);
    if (!name || !*name || active_writer) return;
    Platform& current = platform();
    // Nothing is written outside the working directory, the transcript included.
    NewFile made = create_free_file(name);
    if (!made.file) {
        // The run matters more than its transcript: say why there is none and go on.
        const char* why =
            !is_plain_file_name(name) ? "is not a file name of the working directory" : "cannot be created";
        std::string line = printf_text("Trace file %s %s: no transcript is written\n", name, why);
        current.console_write(CONSOLE_STDERR, line.data(), line.size());
        return;
    }
    if (made.renamed) {
        // The run that matters is often the second one: it gets a transcript of its own.
        std::string line =
            printf_text("Trace file %s exists already: the transcript goes to %s\n", name, made.name.c_str());
        current.console_write(CONSOLE_STDERR, line.data(), line.size());
    }
    writer_ = std::make_shared<TraceWriter>(made.file, made.name, current, &current);
    write_header(arguments, version);
    tracing_ = std::make_unique<TracingPlatform>(current, writer_);
    previous_ = &current;
    active_writer = writer_.get();
    set_platform(tracing_.get());
}

void TraceSession::write_header(const std::vector<std::string>& arguments, const char* version) {
    std::string args;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (i > 1) args += ' ';
        args += quoted_argument(arguments[i]);
    }
    if (args.empty()) args = "(none)";
    std::time_t now = std::time(nullptr);
    char date[64] = "";
    if (const std::tm* utc = std::gmtime(&now)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", utc);
    writer_->header_line(printf_text("pressforge %s transcript", version));
    writer_->header_line(std::string("arguments: ") + args);
    writer_->header_line(std::string("date: ") + date);
    writer_->header_line("platform: " + system_description());
    writer_->header_line("working directory: " + printable_text(working_directory()));
}

TraceSession::~TraceSession() {
    if (!writer_) return;
    // Ports and handles still open keep the writer, which is closed by now and writes nothing.
    writer_->close();
    active_writer = nullptr;
    // The old platform must be back before this body ends, because tracing_ is destroyed right
    // after it and platform() would otherwise refer to a dead object.
    set_platform(previous_);
}

void TraceSession::run_ended(int status) {
    if (!writer_) return;
    if (status == 0) {
        writer_->event("run ends with status 0");
    } else {
        // Quotes the last console line, finished or not, as a hint to where the run stopped. The
        // whole text is subject to the 255-character limit, so a long line loses its end and the
        // closing quote.
        writer_->event(
            printf_text("run failed with status %d after \"%s\"", status, writer_->last_console_line().c_str()));
    }
}

std::string TraceSession::file_name() const {
    return writer_ ? writer_->name() : std::string();
}
