// The state machines of the DSM and of its sources, as data.
//
// An application's session with the DSM is in state 2 (the DSM library is
// loaded, the application has not opened it) or 3 (open). An open source is
// in state 4 (open), 5 (enabled), 6 (a transfer is ready) or 7 (a transfer
// is under way). Each table lists the triplets a party understands and the
// states in which it accepts them; one guard routine checks a triplet
// against its table: a known triplet in another state is a sequence error
// (TWCC_SEQERROR), an unknown one a protocol error (TWCC_BADPROTOCOL).
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "protocol/twain.h"
#include "protocol/twain_names.h"

namespace qx::twaindsm {

enum class DsmState : uint8_t { Loaded = 2, Open = 3 };
enum class SourceState : uint8_t { Open = 4, Enabled = 5, XferReady = 6, Transferring = 7 };

// Names for logs and test messages: "3 (DSM open)".
inline std::string StateName(int state) {
  return std::to_string(state) + " (" + qx::twain::StateName(state) + ")";
}
inline std::string StateName(DsmState s) { return StateName(static_cast<int>(s)); }
inline std::string StateName(SourceState s) { return StateName(static_cast<int>(s)); }

// Bit n stands for state n.
constexpr uint8_t StateBit(int state) { return static_cast<uint8_t>(1u << state); }
constexpr uint8_t S2 = StateBit(2), S3 = StateBit(3);
constexpr uint8_t S4 = StateBit(4), S5 = StateBit(5), S6 = StateBit(6), S7 = StateBit(7);

struct TripletRule {
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  uint8_t states;
};

// Triplets addressed to the DSM itself (no destination).
inline constexpr TripletRule kDsmRules[] = {
    {DG_CONTROL, DAT_PARENT, MSG_OPENDSM, S2},
    {DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, S3},
    {DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, S3},
    {DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, S3},
    {DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, S3},
    {DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, S3},
    {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, S3},
    {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, S3},
    {DG_CONTROL, DAT_STATUS, MSG_GET, S2 | S3},
    {DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, S3},
};

// Triplets addressed to an open source. A source leaves states 6 and 7 only
// by MSG_ENDXFER and MSG_RESET: it disables in state 5 alone.
inline constexpr TripletRule kSourceRules[] = {
    {DG_CONTROL, DAT_CAPABILITY, MSG_GET, S4 | S5 | S6 | S7},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, S4 | S5 | S6 | S7},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETDEFAULT, S4 | S5 | S6 | S7},
    {DG_CONTROL, DAT_CAPABILITY, MSG_QUERYSUPPORT, S4 | S5 | S6 | S7},
    {DG_CONTROL, DAT_CAPABILITY, MSG_SET, S4},
    {DG_CONTROL, DAT_CAPABILITY, MSG_RESET, S4},
    {DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, S4},
    {DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, S4},
    {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, S5 | S6 | S7},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, S4 | S5 | S6 | S7},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, S6 | S7},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, S6},
    {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, S4 | S5 | S6},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, S4 | S5 | S6},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GETDEFAULT, S4 | S5 | S6},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, S4 | S5 | S6},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_RESET, S4},
    {DG_CONTROL, DAT_STATUS, MSG_GET, S4 | S5 | S6 | S7},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, S4},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, S4},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, S5},
    {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, S6 | S7},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, S4 | S5 | S6},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, S4 | S5 | S6},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, S4},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, S4},
    {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, S6},
    {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, S6 | S7},
    {DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, S6},
};

enum class GuardResult : uint8_t { Allowed, WrongState, UnknownTriplet };

// The one guard routine of both machines.
inline GuardResult CheckTriplet(std::span<const TripletRule> rules, int state, TW_UINT32 dg,
                                TW_UINT16 dat, TW_UINT16 msg) {
  for (const TripletRule& r : rules) {
    if (r.dg != (dg & DG_MASK) || r.dat != dat || r.msg != msg) continue;
    return (r.states & StateBit(state)) ? GuardResult::Allowed : GuardResult::WrongState;
  }
  return GuardResult::UnknownTriplet;
}

inline GuardResult CheckDsmTriplet(DsmState s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  return CheckTriplet(kDsmRules, static_cast<int>(s), dg, dat, msg);
}

inline GuardResult CheckSourceTriplet(SourceState s, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  return CheckTriplet(kSourceRules, static_cast<int>(s), dg, dat, msg);
}

// The condition code a refused triplet gets.
inline TW_UINT16 GuardConditionCode(GuardResult g) {
  return g == GuardResult::WrongState ? TWCC_SEQERROR : TWCC_BADPROTOCOL;
}

}  // namespace qx::twaindsm
