// The built program at a terminal, as a person would use it: prompts shown
// before each read, answers typed, Ctrl-C, Ctrl-\ and the terminal hanging up
// while the program waits for an answer.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/terminal.h"
#include "support/traceback_lines.h"

namespace {

// A record on the console ends with CR LF, and the console's text mode turns
// the LF into CR LF: the program's own, or the terminal's when it does that
// itself.
const char* const PROMPTS[] = {" Degradation r\r\r\n", " Stimulus concentration s\r\r\n",
                               " Initial value of x\r\r\n"};
constexpr const char* BANNER = " Velmora - biochemical switch\r\r\n Computes individual trajectory\r\r\n";

// How the terminal treats what the program writes: with output processing (a
// terminal's usual mode, LF shown as CR LF) or without (the program's bytes as
// it wrote them).
enum class Output { processed, raw };

// Starts the program on a new terminal in directory; standard error goes to
// stderr_path instead when one is given.
TerminalRun start_on_terminal(const std::string& directory, const std::string& stderr_path = {},
                              Output output = Output::raw) {
  TerminalPlan plan;
  plan.directory = directory;
  plan.stderr_path = stderr_path;
  plan.raw_output = output == Output::raw;
  return start_on_terminal(plan);
}

void type(TerminalRun& run, const std::string& keys) { type_keys(run, keys); }

// Answers the first prompts with answers and waits for the next prompt. Returns
// the screen as it should read by then.
std::string answer_prompts(TerminalRun& run, const std::vector<std::string>& answers,
                           Output output = Output::raw) {
  // The terminal echoes Enter as a line feed, shown as CR LF when it processes output.
  const std::string echoed_enter = output == Output::raw ? "\n" : "\r\n";
  std::string expected = std::string(BANNER) + PROMPTS[0];
  EXPECT_TRUE(wait_for_text(run, expected)) << run.screen;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    type(run, answers[i] + "\r");
    expected += answers[i] + echoed_enter + PROMPTS[i + 1];
    EXPECT_TRUE(wait_for_text(run, expected)) << run.screen;
  }
  return expected;
}

// One message 200 for word, then the traceback, and nothing else.
void expect_event_report(const std::vector<std::string>& lines, const std::string& word) {
  ASSERT_GE(lines.size(), 3u) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to " + word + " event");
  EXPECT_EQ(lines[1], TRACEBACK_HEADER);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(parse_frame_line(lines[i])) << "line " << i << ": " << lines[i];
  }
}

struct Sentinel {
  bool present;
  const std::string content = "left from an earlier run\r\n";
};

void place(const Sentinel& sentinel, const std::string& directory) {
  if (sentinel.present) write_whole_file(directory + "/trajecto.dat", sentinel.content);
}

void expect_untouched(const Sentinel& sentinel, const std::string& directory) {
  const std::string path = directory + "/trajecto.dat";
  if (sentinel.present) {
    EXPECT_EQ(read_whole_file(path), sentinel.content);
  } else {
    EXPECT_FALSE(file_exists(path));
  }
}

TEST(Terminal, NormalRunShowsThePromptsAndWritesTheFile) {
  const std::string directory = make_temp_dir();
  TerminalRun run = start_on_terminal(directory);
  ASSERT_GT(run.pid, 0);
  const std::string expected = answer_prompts(run, {"1", "0.1"});
  type(run, "0.5\r");
  read_to_end(run);
  EXPECT_EQ(wait_for_exit(run.pid), 0);
  EXPECT_EQ(run.screen, expected + "0.5\n");
  EXPECT_EQ(read_whole_file(directory + "/trajecto.dat").size(), 30267u);
  close(run.master);
}

struct KeyCase {
  const char* name;
  std::vector<std::string> answers;  // typed before the key
  const char* key;
  const char* echo;  // how the terminal echoes the key
  const char* word;
  int status;
  bool existing_file;
};

// Ctrl-C and Ctrl-\ at a prompt: message 200 and a traceback on the terminal,
// the event's status, and trajecto.dat as it was.
TEST(Terminal, ControlKeyAtAPromptEndsTheRunWithMessage200) {
  const KeyCase cases[] = {
      {"Ctrl-C at the first prompt", {}, "\x03", "^C", "control-C", 130, false},
      {"Ctrl-C at the last prompt", {"1", "0.1"}, "\x03", "^C", "control-C", 130, true},
      {"Ctrl-\\ at the first prompt", {}, "\x1c", "^\\", "control-BREAK", 1, true},
      {"Ctrl-\\ at the second prompt", {"2"}, "\x1c", "^\\", "control-BREAK", 1, false},
  };
  for (const Output output : {Output::raw, Output::processed}) {
    // Standard error is in text mode: its LF leaves as CR LF, which a
    // processing terminal shows with one more CR.
    const std::string line_end = output == Output::raw ? "\r\n" : "\r\r\n";
    for (const KeyCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (output == Output::raw ? ", raw" : ", processed"));
      const std::string directory = make_temp_dir();
      const Sentinel sentinel{c.existing_file};
      place(sentinel, directory);
      TerminalRun run = start_on_terminal(directory, {}, output);
      ASSERT_GT(run.pid, 0);
      const std::string dialogue = answer_prompts(run, c.answers, output) + c.echo;
      type(run, c.key);
      read_to_end(run);
      EXPECT_EQ(wait_for_exit(run.pid), c.status);
      close(run.master);
      ASSERT_EQ(run.screen.compare(0, dialogue.size(), dialogue), 0) << run.screen;
      expect_event_report(lines_of(run.screen.substr(dialogue.size()), line_end), c.word);
      expect_untouched(sentinel, directory);
    }
  }
}

// With standard error in a file the message can be read whole: exactly one
// block, the event's, even though the main program was waiting in a read.
TEST(Terminal, ControlCWithStandardErrorInAFileGivesOneBlock) {
  const std::string directory = make_temp_dir();
  const std::string err_path = make_temp_dir() + "/stderr.txt";
  TerminalRun run = start_on_terminal(directory, err_path);
  ASSERT_GT(run.pid, 0);
  const std::string dialogue = answer_prompts(run, {"1"});
  type(run, "\x03");
  read_to_end(run);
  EXPECT_EQ(wait_for_exit(run.pid), 130);
  close(run.master);
  EXPECT_EQ(run.screen, dialogue + "^C");
  expect_event_report(lines_of(read_whole_file(err_path), "\r\n"), "control-C");
  EXPECT_FALSE(file_exists(directory + "/trajecto.dat"));
}

enum class Hangup { signal_only, close_terminal };

struct HangupCase {
  const char* name;
  Hangup how;
  bool stderr_to_file;
};

// The terminal going away while the program waits for an answer is the console
// window closing: status 2, and message 200 with "window-CLOSE" wherever
// standard error still leads.
TEST(Terminal, HangupAtAPromptIsTheWindowClosing) {
  const HangupCase cases[] = {
      {"SIGHUP, standard error in a file", Hangup::signal_only, true},
      {"terminal closed, standard error in a file", Hangup::close_terminal, true},
      {"terminal closed, standard error on it", Hangup::close_terminal, false},
  };
  for (const HangupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = make_temp_dir();
    const std::string err_path = c.stderr_to_file ? make_temp_dir() + "/stderr.txt" : "";
    const Sentinel sentinel{true};
    place(sentinel, directory);
    TerminalRun run = start_on_terminal(directory, err_path);
    ASSERT_GT(run.pid, 0);
    answer_prompts(run, {"1"});
    if (c.how == Hangup::signal_only) {
      kill(run.pid, SIGHUP);
      read_to_end(run);
      close(run.master);
    } else {
      close(run.master);
    }
    EXPECT_EQ(wait_for_exit(run.pid), 2);
    if (c.stderr_to_file) {
      expect_event_report(lines_of(read_whole_file(err_path), "\r\n"), "window-CLOSE");
    }
    expect_untouched(sentinel, directory);
  }
}

}  // namespace
