#pragma once
// A mount namespace private to the test process, for the tests that mount real volumes: other
// processes see none of the test's mounts, the kernel drops them all should the test die, and
// the programs the test starts inherit the namespace, so they see the test's cards.

#include <string>

namespace velk::test {

// Call from main before any thread exists: only then is the namespace the whole process's.
// Loop volumes mounted elsewhere are detached from our copy of the table.
void EnterPrivateMountNamespace();
// Why this process cannot mount (not root, no namespace of its own); empty when it can.
const std::string& WhyNoMounts();

} // namespace velk::test
