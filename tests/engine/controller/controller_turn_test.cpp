// When a turn's request can go, and when its pending record may be dropped.
#include "engine/controller/controller_turn.h"

#include <gtest/gtest.h>

#include <vector>

namespace zolt::controller {
namespace {

// The flags describe what a pending turn holds, while kind is handed to ready() separately and
// plays no part in empty(). Both expected answers sit in one row, so a row can show a turn that
// has something in it yet cannot go.
struct ReadyCase {
  const char* name;
  bool look;
  bool transcript;
  bool transcribing;
  bool relooked;
  TurnKind kind;
  bool ready;
  bool empty;
};

// An Ask needs both the look and the transcript, a WalkStep needs only the look, and Dictate and
// Tap are refused even with both. Transcribing alone never makes a turn ready, but it keeps the
// record from counting as empty.
TEST(PendingTurn, ReadyTable) {
  const std::vector<ReadyCase> cases = {
      {"nothing yet", false, false, false, false, TurnKind::Ask, false, true},
      {"look only", true, false, false, false, TurnKind::Ask, false, false},
      {"transcript only", false, true, false, false, TurnKind::Ask, false, false},
      {"both halves", true, true, false, false, TurnKind::Ask, true, false},
      {"lassoed look and transcript", true, true, false, true, TurnKind::Ask, true, false},
      {"lasso look still on its way", false, true, false, true, TurnKind::Ask, false, false},
      {"look while the backend transcribes", true, false, true, false, TurnKind::Ask, false, false},
      {"transcribing, nothing else", false, false, true, false, TurnKind::Ask, false, false},
      {"step with its look", true, false, false, false, TurnKind::WalkStep, true, false},
      {"step with look and text", true, true, false, false, TurnKind::WalkStep, true, false},
      {"step without a look", false, true, false, false, TurnKind::WalkStep, false, false},
      {"step, nothing yet", false, false, false, false, TurnKind::WalkStep, false, true},
      {"dictation never asks", true, true, false, false, TurnKind::Dictate, false, false},
      {"a tap never asks", true, true, false, false, TurnKind::Tap, false, false},
  };
  for (const ReadyCase& k : cases) {
    PendingTurn turn;
    // A default Look is enough, because only its presence is under test.
    if (k.look) turn.look = Look{};
    if (k.transcript) turn.transcript = "what is this";
    turn.transcribing = k.transcribing;
    turn.relooked = k.relooked;
    EXPECT_EQ(turn.ready(k.kind), k.ready) << k.name;
    EXPECT_EQ(turn.empty(), k.empty) << k.name;
  }
}

}  // namespace
}  // namespace zolt::controller
