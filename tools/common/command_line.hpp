// The companion programs' command lines, parsed with CLI11, all answering the
// same way:
//   --help     the usage, options and exit statuses on standard output; exit 0
//   --version  the program's name and version on standard output; exit 0
//   a refusal  an unknown option, a missing value or a bad value: one line on
//              standard error naming the option and the word, the usage line,
//              a pointer to --help; exit kExitBadCommandLine
// "--name value" and "--name=value" both work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// Shared by every companion program; 1 is each program's own failure.
constexpr int kExitBadCommandLine = 2;

// Sets `app` up the companion programs' way: `summary` above the usage line,
// `notes` below the options, then the exit statuses: `exitStatuses` says what
// 0 and 1 mean to this program ("  0  ...\n  1  ...\n"); the line for 2 is added.
void prepareToolCommandLine(CLI::App& app, const std::string& summary, const std::string& exitStatuses,
                            const std::string& notes = "");

// The value of a plain decimal whole number within [low, high]: no sign,
// blank, base prefix or exponent; leading zeros are decimal ("010" is ten).
bool readWholeNumber(const std::string& word, uint64_t low, uint64_t high, uint64_t& value);
// The value of a finite decimal number, nothing before or after it.
bool readRealNumber(const std::string& word, double& value);

// Validators for option values, built on the two above. They name what they expected and quote the
// word they got; CLI11 puts the option's name in front.
CLI::Validator wholeNumberIn(uint64_t low, uint64_t high, const std::string& expected);
// A finite decimal number for which `accepts` holds.
CLI::Validator realNumberWhere(const std::function<bool(double)>& accepts, const std::string& expected);
// Any word for which `accepts` holds.
CLI::Validator wordWhere(const std::function<bool(const std::string&)>& accepts, const std::string& expected);

enum class CommandLineOutcome { run, help, refused };

struct CommandLineReading {
    CommandLineOutcome outcome = CommandLineOutcome::run;
    std::string text;  // help: the text to print; refused: why, naming the option and the word
};

// Parses the words after the program's name into the options bound to `app`.
CommandLineReading readToolCommandLine(CLI::App& app, const std::vector<std::string>& words);

// main's first step: parses, and prints the help or the refusal. -1 when the
// program is to run; otherwise the status main returns at once.
int answerToolCommandLine(CLI::App& app, int argc, char** argv);
// The same, for a reading already made (a program with checks of its own
// after the parse): prints and returns as above.
int answerToolCommandLine(const CLI::App& app, const CommandLineReading& reading);
