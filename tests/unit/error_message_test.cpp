// The messages of the error codes, byte for byte.
#include "library_state.h"

#include <string>

namespace {

struct ErrorMessage : LibraryTest {};

// One row: both arguments are stored first, then the message for code must equal expected,
// including its final newline.
struct message_case {
    int code;
    const char *arg1;
    const char *arg2;
    const char *expected;
};

TEST_F(ErrorMessage, EveryCodeInTheTableForm)
{
    // Codes whose text takes no argument are given "x" and "y", or "kept", to show that stored
    // arguments do not leak into the message. Codes that take one argument get an empty second
    // one.
    const message_case cases[] = {
        {0, "x", "y", "Nivra run-time error 0: (No error)\n"},
        {1, "f.dat", "", "Nivra run-time error 1: Incompatible number format in file f.dat\n"},
        {2, "f.dat", "", "Nivra run-time error 2: Bad identification stamp in file f.dat. Delete it and rerun.\n"},
        {3, "x", "y", "Nivra run-time error 3: (Reserved error)\n"},
        {4, "f.dat", "No space left on device", "Nivra run-time error 4: Cannot close file f.dat: No space left on device\n"},
        {5, "f.dat", "e", "Nivra run-time error 5: Cannot create file f.dat: e\n"},
        {6, "x", "y", "Nivra run-time error 6: (Reserved error)\n"},
        {7, "x", "y", "Nivra run-time error 7: (Reserved error)\n"},
        {8, "f.dat", "e", "Nivra run-time error 8: Cannot open file f.dat: e\n"},
        {9, "kept", "kept", "Nivra run-time error 9: Out of memory\n"},
        {10, "f.dat", "e", "Nivra run-time error 10: Cannot read file f.dat: e\n"},
        {11, "f.dat", "e", "Nivra run-time error 11: Cannot write file f.dat: e\n"},
        {12, "f.lock", "File exists", "Nivra run-time error 12: Cannot create lock file f.lock: File exists\n"},
        {13, "f.lock", "e", "Nivra run-time error 13: Cannot remove lock file f.lock: e\n"},
        {14, "NVR_LOCK_MAX_WAIT", "10s", "Nivra run-time error 14: Environment variable NVR_LOCK_MAX_WAIT has illegal value \"10s\"\n"},
        {15, "m.c", "", "Nivra run-time error 15: Bad control data of file 'm.c' in memory\n"},
        {16, "f.dat", "", "Nivra run-time error 16: Bad data file f.dat\n"},
        {17, "t", "", "Nivra run-time error 17: Too long testcase name t\n"},
        // Codes without an entry get the same form; the table is not read.
        {-1, "x", "y", "Nivra run-time error -1: (Unknown error)\n"},
        {18, "x", "y", "Nivra run-time error 18: (Unknown error)\n"},
        {1000000, "x", "y", "Nivra run-time error 1000000: (Unknown error)\n"},
    };
    for (const message_case &c : cases) {
        nvr_set_error_args(c.arg1, c.arg2);
        EXPECT_STREQ(nvr_error_make_message(c.code), c.expected) << "code " << c.code;
    }
}

TEST_F(ErrorMessage, ArgumentsAreCutAt999AndShownCutAt900Or450)
{
    // 1200 characters exceed the storage limit of 999. The letters cycle, so a text copied from a
    // shifted start would not match unless the shift were a multiple of 26.
    std::string long_text(1200, 'a');
    for (size_t i = 0; i < long_text.size(); i++)
        long_text[i] = (char)('a' + i % 26);
    nvr_set_error_args(long_text.c_str(), long_text.c_str());
    EXPECT_EQ(std::string(error_arg1), long_text.substr(0, 999));
    EXPECT_EQ(std::string(error_arg2), long_text.substr(0, 999));

    // Code 2 shows one argument, which may take 900 characters; code 12 below shows two, each cut
    // at 450.
    EXPECT_EQ(std::string(nvr_error_make_message(2)),
              "Nivra run-time error 2: Bad identification stamp in file " + long_text.substr(0, 900) +
                  ". Delete it and rerun.\n");
    EXPECT_EQ(std::string(nvr_error_make_message(12)),
              "Nivra run-time error 12: Cannot create lock file " + long_text.substr(0, 450) + ": " +
                  long_text.substr(0, 450) + "\n");

    // 600 lies between the two limits. The name is still cut at 450 although the second argument
    // has just 16 characters, so the room one argument leaves is not given to the other.
    std::string name600(600, 'n');
    nvr_set_error_args(name600.c_str(), "Invalid argument");
    EXPECT_EQ(std::string(nvr_error_make_message(4)),
              "Nivra run-time error 4: Cannot close file " + name600.substr(0, 450) +
                  ": Invalid argument\n");
}

TEST_F(ErrorMessage, EveryCodeFitsWithTheLongestArguments)
{
    std::string long_text(999, 'z');
    nvr_set_error_args(long_text.c_str(), long_text.c_str());
    for (int code = 0; code <= 17; code++) {
        std::string message = nvr_error_make_message(code);
        // Code 2 reaches the bound exactly: 57 characters before the argument, 900 of the argument
        // and 23 after it make 980. Lengthening that text means raising this number.
        EXPECT_LE(message.size(), 980u) << "code " << code;
        // The newline comes last, so finding it shows that the message was not cut short.
        EXPECT_EQ(message.back(), '\n') << "code " << code;
    }
}

TEST_F(ErrorMessage, OneBufferReplacedByEachCall)
{
    const char *first = nvr_error_make_message(0);
    const char *second = nvr_error_make_message(9);
    // Both calls return the same address, so a caller that needs the first text must copy it
    // before asking for another.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "Nivra run-time error 9: Out of memory\n");
}

TEST_F(ErrorMessage, NoArgumentsStoredBeforeAnyErrorShowAsEmpty)
{
    // Code 15 puts its argument in quotes, which makes an empty one visible. No argument is set
    // here, so the test relies on the fixture starting with empty ones.
    EXPECT_STREQ(nvr_error_make_message(15),
                 "Nivra run-time error 15: Bad control data of file '' in memory\n");
}

} // namespace
