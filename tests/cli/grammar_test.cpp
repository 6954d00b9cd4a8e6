// The grammar as data: the task list, its order and the shared argument sets.
#include "cli/grammar.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(CliGrammar, TasksInOrderWithTheirAliases) {
  const std::vector<cli::CommandSpec> tasks = cli::task_commands();
  // Both sizes are asserted because the loop and the lines after it index into the two lists.
  ASSERT_EQ(tasks.size(), 19u);
  ASSERT_EQ(cli::task_names().size(), 19u);
  for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(tasks[i].name, cli::task_names()[i]);
  EXPECT_EQ(tasks[0].aliases, std::vector<std::string>{"redline"});
  EXPECT_EQ(tasks[7].aliases, std::vector<std::string>{"text"});
  EXPECT_EQ(cli::task_of_word("redline"), "compare");
  EXPECT_EQ(cli::task_of_word("text"), "read");
  // Task words are matched with their case, so "Compare" names no task.
  EXPECT_EQ(cli::task_of_word("Compare"), std::nullopt);
  // Only debug has a sub-task, and only read a long help.
  for (const cli::CommandSpec& t : tasks) {
    // Two booleans are compared: the list must be empty for every task but debug, and must not be
    // empty for debug.
    EXPECT_EQ(t.subcommands.empty(), t.name != "debug") << t.name;
    EXPECT_EQ(t.long_about.empty(), t.name != "read") << t.name;
  }
}

TEST(CliGrammar, EveryArgumentIsWellFormed) {
  for (const cli::CommandSpec& t : cli::task_commands()) {
    // The sets live for one task and its sub-tasks. Ids and long names are stored behind the
    // command's name, so a sub-task may reuse one of its parent's.
    std::set<std::string> ids, longs;
    std::set<char> shorts;
    auto check = [&](const cli::CommandSpec& c) {
      for (const cli::Arg& a : c.args) {
        EXPECT_TRUE(ids.insert(c.name + ":" + a.id).second) << c.name << " " << a.id;
        EXPECT_FALSE(a.help.empty()) << a.id;
        if (a.kind == cli::ArgKind::Positional) continue;
        EXPECT_TRUE(longs.insert(c.name + ":" + a.long_name).second) << a.long_name;
        // A zero short_name means the argument has no short form.
        if (a.short_name) {
          EXPECT_TRUE(shorts.insert(a.short_name).second) << c.name << " -" << a.short_name;
        }
        // -h asks for help, so no argument may claim that letter.
        EXPECT_NE(a.short_name, 'h');
        // Conflicts and requirements name other arguments by id; an id that the same command
        // cannot find would be a dead reference.
        for (const std::string& other : a.conflicts) EXPECT_NE(c.find(other), nullptr) << other;
        for (const std::string& other : a.requires_ids) EXPECT_NE(c.find(other), nullptr) << other;
        if (a.value == cli::ValueKind::Member) {
          EXPECT_NE(a.enumeration, nullptr) << a.id;
        }
      }
    };
    check(t);
    // Short names are stored without the command's name, so the parent's letters must be dropped
    // before its sub-tasks are checked. The set is not cleared between sub-tasks, so two of them
    // sharing a letter would fail.
    shorts.clear();
    for (const cli::CommandSpec& s : t.subcommands) check(s);
  }
}

TEST(CliGrammar, SharedSetsInDeclarationOrder) {
  std::vector<std::string> ids;
  // The string passed to compare_args becomes the heading of its arguments, as the last line of
  // this test checks; ids and order are taken here with an empty heading.
  for (const cli::Arg& a : cli::compare_args("")) ids.push_back(a.id);
  EXPECT_EQ(ids, cli::compare_arg_ids());
  ids.clear();
  for (const cli::Arg& a : cli::read_args()) {
    ids.push_back(a.id);
    EXPECT_EQ(a.heading, "Read options");
  }
  EXPECT_EQ(ids, cli::read_arg_ids());
  for (const cli::Arg& a : cli::compare_args("Compare options")) EXPECT_EQ(a.heading, "Compare options");
}

}  // namespace
