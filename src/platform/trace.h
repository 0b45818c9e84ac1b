// The wire transcript for whoever supports the operator: when PRESSFORGE_TRACE
// names a file, every exchange on a serial port or a USB device goes into it,
// one line each, with what the logic meant by it. Unset, the platform is used
// as it is and trace_note costs one test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#if defined(__MINGW32__)
#define TRACE_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define TRACE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TRACE_PRINTF(f, a)
#endif

inline constexpr const char* TRACE_ENVIRONMENT_VARIABLE = "PRESSFORGE_TRACE";

enum class TraceNote {
    COMMAND,  // names the bytes the next sends carry, up to the next reply or note
    REPLY,    // names the reply awaited next, with how long it may take
    EVENT,    // a line of its own: a retry, a failure, the end of the run
};

// Whether a transcript is being written.
bool trace_on();
// What the logic means at this point (printf-style); nothing when no transcript is written.
void trace_note(TraceNote kind, const char* format, ...) TRACE_PRINTF(2, 3);

class Platform;
class TraceWriter;
class TracingPlatform;

// A transcript for the length of one run: started from the environment around
// the platform in force, which it wraps; the platform goes back at the end. It
// opens with a header (version, arguments, date, system, working directory).
// A file that exists is left alone: the transcript takes the next free name
// (trace-2.txt, ...) and says so on standard error; when none can be made the
// run goes on untraced after one line there.
class TraceSession {
public:
    explicit TraceSession(const std::vector<std::string>& arguments = {}, const char* version = "");
    ~TraceSession();
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    // The last line of the transcript: how the run ended.
    void run_ended(int status);
    // The file the transcript goes to; empty when none is written.
    std::string file_name() const;

private:
    void write_header(const std::vector<std::string>& arguments, const char* version);

    std::shared_ptr<TraceWriter> writer_;
    std::unique_ptr<TracingPlatform> tracing_;
    Platform* previous_ = nullptr;
};
