// SPDX-License-Identifier: GPL-2.0
// What user space must find under /proc after load, independently of the
// module's own table: every directory and file, each file's initial text and
// how it takes a write. The rows are written out in full in the fixture that
// the VM tools and the fuzzers share (tests/oracle/tree_fixture.h).
#pragma once

#include <string>
#include <vector>

#include "tests/oracle/tree_fixture.h"

enum class kind { dir, generic, read_only, device };

struct expected_entry {
  std::string path; // below /proc
  kind what;
  std::string text; // initial text of a file
};

inline std::vector<expected_entry> expected_tree() {
  std::vector<expected_entry> t;
  for (const fixture_row &row : fixture_rows) {
    static constexpr kind kinds[] = {kind::dir, kind::generic, kind::read_only, kind::device};
    t.push_back({row.path, kinds[row.kind], row.text});
  }
  return t;
}
