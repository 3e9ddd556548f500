// The viewer's console, end to end: the real softview binary driven through
// pipes, with SDL's dummy video driver so that no display is needed. Each
// session is a script of what is typed, which quit requests are sent, and
// what must come back on standard output, byte for byte; every session ends
// with the program exiting 0 and printing nothing more.

#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <string>
#include <vector>

namespace {


std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, feed; at < text.size(); at = feed + 1) {
        feed = text.find('\n', at);
        if (feed == text.npos) feed = text.size();
        lines.push_back(text.substr(at, feed - at));
    }
    return lines;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string loaded(int verts, int tris) {
    return "Loaded " + std::to_string(verts) + " verts, " + std::to_string(tris) + " tris\n";
}

// In a directory without the model files every model loads empty.
const std::string kLoadedNothing = loaded(0, 0);

constexpr milliseconds kPatience{15000}; // the longest wait for anything; sanitizer builds start slowly
constexpr milliseconds kQuietSpell{300}; // how long "keeps waiting" is watched

enum class Act {
    Type,         // write text to standard input, which stays open
    EndInput,     // close standard input
    Expect,       // the next bytes on standard output
    KeepsWaiting, // nothing is printed for a while and the program is still running
    QuitRequest,  // send a signal that SDL turns into a quit request
};

struct Step {
    Act act;
    std::string text;
    int signo = 0;
};

Step type(std::string text) { return {Act::Type, std::move(text)}; }
Step endInput() { return {Act::EndInput, {}}; }
Step expect(std::string text) { return {Act::Expect, std::move(text)}; }
Step keepsWaiting() { return {Act::KeepsWaiting, {}}; }
Step quitRequest(int signo = SIGINT) { return {Act::QuitRequest, {}, signo}; }

enum class Where { EmptyDirectory, Assets };

struct Session {
    std::string name;
    Where where;
    std::vector<Step> steps;
};

// A reply that is not one of the four choices: the menu comes back, and
// nothing else happens until the 4.
Session rejected(std::string name, std::string line) {
    return {std::move(name),
            Where::EmptyDirectory,
            {expect(kMenu), type(line + "\n"), expect(kMenu), keepsWaiting(), type("4\n")}};
}

// Spellings that formatted extraction reads as 4: the program ends at once.
Session quits(std::string name, std::string text) {
    return {std::move(name), Where::EmptyDirectory, {expect(kMenu), type(std::move(text))}};
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

class ConsoleSession : public testing::TestWithParam<Session> {};

TEST_P(ConsoleSession, PrintsExactlyTheScriptAndExitsWithZero) {
    const Session& session = GetParam();
    ScratchDirectory empty;
    ASSERT_FALSE(empty.path.empty()) << "no scratch directory";

    SpawnOptions options;
    options.argv = {SOFTVIEW_BINARY};
    options.workingDirectory = session.where == Where::Assets ? SOFTVIEW_SOURCE_DIR "/assets" : empty.path.string();
    options.environment = {{"SDL_VIDEODRIVER", "dummy"}};
    options.pipeInput = true;
    ChildProcess viewer(options);
    ASSERT_TRUE(viewer.started()) << viewer.spawnError();

    size_t consumed = 0; // bytes of standard output already matched
    auto unmatched = [&] { return viewer.output().substr(consumed); };
    for (size_t k = 0; k < session.steps.size(); ++k) {
        const Step& step = session.steps[k];
        SCOPED_TRACE("step " + std::to_string(k + 1));
        switch (step.act) {
        case Act::Type:
            ASSERT_TRUE(viewer.write(step.text)) << "the program stopped reading";
            break;
        case Act::EndInput:
            viewer.closeInput();
            break;
        case Act::Expect:
            viewer.pump(Clock::now() + kPatience, consumed + step.text.size());
            ASSERT_EQ(unmatched().substr(0, step.text.size()), step.text)
                << "standard output so far: " << excerpt(viewer.output())
                << "\nstandard error: " << excerpt(viewer.errors());
            consumed += step.text.size();
            break;
        case Act::KeepsWaiting:
            viewer.pump(Clock::now() + kQuietSpell);
            ASSERT_TRUE(unmatched().empty()) << "printed " << excerpt(unmatched());
            ASSERT_TRUE(viewer.running()) << "the program ended; standard error: " << excerpt(viewer.errors());
            break;
        case Act::QuitRequest:
            viewer.signal(step.signo);
            break;
        }
    }

    std::optional<int> status = viewer.wait(Clock::now() + kPatience);
    EXPECT_EQ(describeStatus(status), "exited with 0") << "standard error: " << excerpt(viewer.errors());
    EXPECT_TRUE(unmatched().empty()) << "then printed " << excerpt(unmatched());
    // Standard error holds one line per diagnostic, each naming the program.
    // The dummy driver has no accelerated renderer: one line says so, once,
    // however many models were shown; and every model loaded in the empty
    // directory names its two missing files.
    const std::vector<std::string> errors = linesOf(viewer.errors());
    for (const std::string& line : errors) EXPECT_EQ(line.rfind("softview: ", 0), 0u) << line;
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& line) { return line.find("no accelerated renderer") != line.npos; }),
              1)
        << excerpt(viewer.errors());
    const size_t loads = countOf(viewer.output(), "Loaded ");
    EXPECT_EQ(countOf(viewer.errors(), ": No such file or directory\n"),
              session.where == Where::EmptyDirectory ? 2 * loads : 0)
        << excerpt(viewer.errors());
}

std::string sessionName(const testing::TestParamInfo<Session>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Answers, ConsoleSession,
                         testing::Values(quits("quit_at_once", "4\n"),
                                         quits("quit_after_blanks", "\n  \n\t 4\n"),
                                         quits("quit_with_leading_zero", "04\n"),
                                         quits("quit_with_plus_sign", "+4\n"),
                                         quits("quit_before_rest_of_line", "4 1\n"),
                                         quits("quit_before_fraction", "4.5\n"),
                                         Session{"end_of_input", Where::EmptyDirectory, {expect(kMenu), endInput()}},
                                         Session{"end_of_input_after_rejected_answer",
                                                 Where::EmptyDirectory,
                                                 {expect(kMenu), type("abc"), endInput(), expect(kMenu)}},
                                         rejected("zero", "0"),
                                         rejected("five", "5"),
                                         rejected("minus_one", "-1"),
                                         rejected("int32_max", "2147483647"),
                                         rejected("word", "abc"),
                                         rejected("word_discards_rest_of_line", "abc 2"),
                                         rejected("sign_alone", "+"),
                                         rejected("above_int32", "2147483648"),
                                         rejected("below_int32", "-2147483649"),
                                         rejected("far_above_int32_discards_rest_of_line", "99999999999 2")),
                         sessionName);

INSTANTIATE_TEST_SUITE_P(
    Viewer, ConsoleSession,
    testing::Values(
        Session{"every_model_again_after_quit_request",
                Where::EmptyDirectory,
                {expect(kMenu), type("1\n"), expect(kLoadedNothing), keepsWaiting(), quitRequest(), expect(kMenu),
                 type("2\n"), expect(kLoadedNothing), keepsWaiting(), quitRequest(), expect(kMenu),
                 type("3\n"), expect(kLoadedNothing), keepsWaiting(), quitRequest(), expect(kMenu), type("4\n")}},
        Session{"sigterm_is_a_quit_request_too",
                Where::EmptyDirectory,
                {expect(kMenu), type("2\n"), expect(kLoadedNothing), quitRequest(SIGTERM), expect(kMenu),
                 type("4\n")}},
        // The 4 waits in the input while the model is shown.
        Session{"choice_and_quit_on_one_line",
                Where::EmptyDirectory,
                {expect(kMenu), type("1 4\n"), expect(kLoadedNothing), keepsWaiting(), quitRequest(), expect(kMenu)}},
        // 2 is read, then "x" is a failed answer whose line is dropped.
        Session{"choice_with_trailing_letter",
                Where::EmptyDirectory,
                {expect(kMenu), type("2x\n"), expect(kLoadedNothing), keepsWaiting(), quitRequest(),
                 expect(kMenu + kMenu), keepsWaiting(), type("4\n")}},
        Session{"input_ends_while_viewing",
                Where::EmptyDirectory,
                {expect(kMenu), type("3\n"), expect(kLoadedNothing), endInput(), keepsWaiting(), quitRequest(),
                 expect(kMenu)}},
        Session{"last_choice_without_newline",
                Where::EmptyDirectory,
                {expect(kMenu), type("2"), endInput(), expect(kLoadedNothing), keepsWaiting(), quitRequest(),
                 expect(kMenu)}},
        // Each load starts from an empty scene: the counts never add up.
        Session{"model_counts_from_assets",
                Where::Assets,
                {expect(kMenu), type("1\n"), expect(loaded(12, 20)), quitRequest(), expect(kMenu), type("2\n"),
                 expect(loaded(5, 6)), quitRequest(), expect(kMenu), type("3\n"), expect(loaded(8, 12)),
                 quitRequest(), expect(kMenu), type("4\n")}}),
    sessionName);

} // namespace

TEST(ConsoleStartup, VideoThatCannotStartIsReportedWithExitCode1) {
    SpawnOptions options;
    options.argv = {SOFTVIEW_BINARY};
    options.environment = {{"SDL_VIDEODRIVER", "no-such-driver"}};
    ToolResult run = runTool(options, milliseconds{15000});
    ASSERT_TRUE(run.status.has_value());
    ASSERT_TRUE(WIFEXITED(*run.status));
    EXPECT_EQ(WEXITSTATUS(*run.status), 1);
    EXPECT_EQ(run.output.rfind("SDL_Init failed: ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output; // no menu
}
