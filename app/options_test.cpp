/*
 * Checks the option parser, the usage text and the call that sets the process-wide `fname`. The
 * ParseArgs tests run tables of cases through ParseWithFname, which turns the consumed count into
 * the list of leftover arguments, so a case can state what should remain. The Parse test writes to
 * `fname` and clears it at the end, so that tests run after it in the same process do not see its
 * value.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

// Each expected error text ends with this, since Fail puts the usage after its message; a help
// request gives it alone.
constexpr char kUsage[] = "Usage of prog:\n  -fname=\"\": name of the file to be chunked\n";

struct Parsed {
  ParseOutcome outcome;
  std::string fname;
  std::vector<std::string> rest;
};

Parsed ParseWithFname(const std::vector<std::string>& args) {
  Parsed p;
  p.outcome = ParseArgs("prog", args);
  p.fname = p.outcome.value;
  // A count past the end would make the iterator arithmetic undefined; `rest` then stays empty.
  if (p.outcome.consumed <= args.size()) {
    p.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(p.outcome.consumed), args.end());
  }
  return p;
}

TEST(ParseArgs, SetsFnameOrStopsAtTheFirstNonOption) {
  struct Case {
    std::vector<std::string> args;
    std::string fname;
    std::vector<std::string> rest;
  };
  // In {"-fname", "--"} the "--" is taken as the value before it could end the options, so both
  // arguments are consumed. In {"--", "-fname", "b"} only the first is, and two are left.
  const std::vector<Case> cases = {
      {{}, "", {}},
      {{"-fname=notes.txt"}, "notes.txt", {}},
      {{"-fname", "notes.txt"}, "notes.txt", {}},
      {{"--fname=notes.txt"}, "notes.txt", {}},
      {{"--fname", "notes.txt"}, "notes.txt", {}},
      {{"-fname="}, "", {}},
      {{"-fname=a=b"}, "a=b", {}},
      {{"-fname", "a", "-fname", "b"}, "b", {}},
      {{"-fname", "-x"}, "-x", {}},
      {{"-fname", "--"}, "--", {}},
      {{"-fname", ""}, "", {}},
      {{"notes.txt", "-fname", "b"}, "", {"notes.txt", "-fname", "b"}},
      {{"--", "-fname", "b"}, "", {"-fname", "b"}},
      {{"-"}, "", {"-"}},
      {{"-", "-fname", "b"}, "", {"-", "-fname", "b"}},
      {{""}, "", {""}},
      {{"-fname", "a", "rest", "-x"}, "a", {"rest", "-x"}},
      {{"-fname=50%d %n %s"}, "50%d %n %s", {}},
  };
  for (const Case& c : cases) {
    const Parsed p = ParseWithFname(c.args);
    std::string shown;
    // Brackets keep empty arguments visible in a failure message: {"-fname", ""} shows as
    // "[-fname][]".
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_FALSE(p.outcome.exit) << shown << ": " << p.outcome.diagnostics;
    EXPECT_EQ(p.fname, c.fname) << shown;
    EXPECT_EQ(p.rest, c.rest) << shown;
  }
}

TEST(ParseArgs, ErrorsAndHelpGiveDiagnosticsUsageAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string diagnostics;
  };
  const std::string usage = kUsage;
  // {"-h", "-x"} gives plain usage because help returns before "-x" is looked at, and "-help=x"
  // because the value is split off before the name is compared.
  const std::vector<Case> cases = {
      {{"-fname"}, "flag needs an argument: -fname\n" + usage},
      {{"--fname"}, "flag needs an argument: -fname\n" + usage},
      {{"-x"}, "flag provided but not defined: -x\n" + usage},
      {{"-x=1"}, "flag provided but not defined: -x\n" + usage},
      {{"-fname", "a", "-y"}, "flag provided but not defined: -y\n" + usage},
      {{"-h"}, usage},
      {{"-help"}, usage},
      {{"--help"}, usage},
      {{"-help=x"}, usage},
      {{"-h", "-x"}, usage},
      {{"---x"}, "bad flag syntax: ---x\n" + usage},
      {{"-=x"}, "bad flag syntax: -=x\n" + usage},
      {{"--=x"}, "bad flag syntax: --=x\n" + usage},
      {{"-%d%n"}, "flag provided but not defined: -%d%n\n" + usage},
  };
  for (const Case& c : cases) {
    const Parsed p = ParseWithFname(c.args);
    // The label needs each case in this table to have at least one argument.
    EXPECT_TRUE(p.outcome.exit) << c.args[0];
    EXPECT_EQ(p.outcome.status, 2) << c.args[0];
    EXPECT_EQ(p.outcome.diagnostics, c.diagnostics) << c.args[0];
  }
}

// Parsing leaves the process-wide value alone; Parse sets it and returns it.
TEST(Parse, SetsTheProcessWideValueAndReturnsIt) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows reads the process's own command line again, whatever argv says";
#endif
  fname = "stale";
  EXPECT_FALSE(ParseArgs("prog", {"-fname", "notes.txt"}).exit);
  EXPECT_EQ(fname, "stale");
  // Writable strings, because argv takes char* and literals are const.
  std::string words[] = {"prog", "-fname", "notes.txt", "rest"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), nullptr};
  const std::string& name = Parse(4, argv);
  // Compares addresses: the result must be the global itself, not a copy.
  EXPECT_EQ(&name, &fname);
  EXPECT_EQ(fname, "notes.txt");
  fname.clear();
}

TEST(Usage, NamesTheProgramAsGivenAndQuotesTheDefault) {
  EXPECT_EQ(Usage("prog"), kUsage);
  EXPECT_EQ(Usage("/usr/bin/other name"),
            "Usage of /usr/bin/other name:\n  -fname=\"\": name of the file to be chunked\n");
  // The program name is an operand, so its "%s" is printed as it stands.
  EXPECT_EQ(Usage("%s"), "Usage of %s:\n  -fname=\"\": name of the file to be chunked\n");
}

}  // namespace
}  // namespace app
