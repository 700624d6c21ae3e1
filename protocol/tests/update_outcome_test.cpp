// What a caller of the updater takes as the device's result: only the updater's own whole
// outcome line of the code it exited with; a killed updater (Wine reports 0, the task manager 1)
// is "no result", never a success or a device error.
#include "protocol/UpdateOutcome.h"

#include <gtest/gtest.h>

namespace {

using update_outcome::judge;
using update_outcome::kNoResult;

struct JudgeCase {
    const char* what;
    long long exit_code;
    std::optional<std::string> file;
    long long code;
    bool device_answered;
    const char* meaning_start;
};

const std::string kSuccess = "outcome 0 success: Обновление ПО произведено успешно.\n";

const JudgeCase kJudgeCases[] = {
    {"success", 0, kSuccess, 0, true, "success: "},
    {"success, CR LF", 0, "outcome 0 success: x\r\n", 0, true, "success: "},
    {"the device's error 127", 127, "outcome 127 the device's error: x\n", 127, true, "the device's error: "},
    {"closed before a result", 127, "outcome 127 no result: the window was closed\n", 127, false, "no result: "},
    {"not started", 1, "outcome 1 not started: no usable hand-over block\n", 1, false, "not started: "},
    {"killed under Wine: 0, nothing written", 0, std::string(), kNoResult, false,
     "no result: the updater ended with exit code 0 without writing its outcome"},
    {"ended by the task manager: 1", 1, std::string(), kNoResult, false, "no result: "},
    {"killed while writing the line", 0, kSuccess.substr(0, 12), kNoResult, false, "no result: "},
    {"the file could not be read", 0, std::nullopt, kNoResult, false, "no result: "},
    {"another code than the exit code", 0, "outcome 4 the device's error: x\n", kNoResult, false,
     "no result: the updater ended with exit code 0 but wrote the outcome 4"},
    {"not an outcome line", 0, "0 success\n", kNoResult, false, "no result: "},
    {"two lines", 0, "outcome 0 success: x\n" + kSuccess, kNoResult, false, "no result: "},
    {"a Windows status", -1073741819, "outcome -1073741819 exit code without a device result\n", -1073741819, false,
     "exit code"},
};

TEST(UpdateOutcome, OnlyTheUpdatersOwnOutcomeOfItsExitCodeIsAResult)
{
    for (const JudgeCase& c : kJudgeCases) {
        const update_outcome::Outcome outcome = judge(c.exit_code, c.file);
        EXPECT_EQ(outcome.code, c.code) << c.what;
        EXPECT_EQ(outcome.device_answered, c.device_answered) << c.what;
        EXPECT_EQ(outcome.meaning.rfind(c.meaning_start, 0), 0u) << c.what << ": " << outcome.meaning;
    }
}

// What the updater writes is what a caller reads back, for every kind of ending.
TEST(UpdateOutcome, TheWrittenLineIsJudgedAsWritten)
{
    const struct {
        int exit_code, device_result;
        bool device_answered;
    } cases[] = {{0, 0, true}, {9, 9, true}, {127, 127, true}, {127, -1, false}, {1, -1, false}, {1, 1, true}};
    for (const auto& c : cases) {
        const auto outcome = judge(c.exit_code, update_outcome::line(c.exit_code, c.device_result) + "\n");
        EXPECT_EQ(outcome.code, c.exit_code);
        EXPECT_EQ(outcome.device_answered, c.device_answered) << c.exit_code << ' ' << c.device_result;
        EXPECT_EQ(outcome.meaning, update_outcome::meaning(c.exit_code, c.device_result));
    }
}

}  // namespace
