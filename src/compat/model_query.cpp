#include "compat/model_query.h"

#include <array>
#include <cctype>

#include "download/printer_commands.h"
#include "link/delay.h"
#include "link/link.h"
#include "platform/trace.h"

namespace {
constexpr std::array<uint8_t, 3> CMD_QUERY_MODEL = {GS, GS, 'M'};
constexpr size_t MODEL_ANSWER_LENGTH = 18;
constexpr size_t MODEL_BUFFER = 64;
constexpr uint32_t MODEL_WAIT_MS = 1000;
constexpr int MODEL_TRIES = 4;
constexpr int STATUS_ANSWER_RETRY_MS = 1000;
// A unit busy with something else answers its status instead of the model.
constexpr char STATUS_ANSWER[] = "*S|0|";

bool is_status_answer(const char* answer) {
    // The bound leaves out the terminating zero, so five characters are compared.
    for (size_t i = 0; i + 1 < sizeof STATUS_ANSWER; ++i) {
        if (std::toupper(static_cast<unsigned char>(answer[i])) != static_cast<unsigned char>(STATUS_ANSWER[i])) {
            return false;
        }
    }
    return true;
}
}  // namespace

std::string query_model(uint16_t product) {
    std::array<char, MODEL_BUFFER> answer{};
    for (int tries = 1; tries <= MODEL_TRIES; ++tries) {
        answer.fill(0);
        UsbLink& unit = usb_link();
        if (!unit.open_unit(product, 0)) break;
        trace_note(TraceNote::COMMAND, "model query");
        if (!unit.send_quietly(CMD_QUERY_MODEL.data(), CMD_QUERY_MODEL.size())) {
            unit.close_unit();
            break;
        }
        unit.read(reinterpret_cast<uint8_t*>(answer.data()), MODEL_ANSWER_LENGTH, MODEL_WAIT_MS);
        unit.close_unit();
        if (!is_status_answer(answer.data()) || tries == MODEL_TRIES) break;
        delay_ms(STATUS_ANSWER_RETRY_MS);
    }
    return answer.data();
}
