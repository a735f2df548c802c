/*
 * Maps TWAIN condition codes to fixed texts through one constant table that QXTW_ConditionText
 * searches from the start. Codes with no entry in the table get a text built from their number.
 * The table is read-only, so calls need no order and share no changing state.
 */
#include "twain/conditions.h"

#include "protocol/twain.h"

namespace {

// Each entry pairs a code with a string literal that lives for the whole program.
struct ConditionEntry {
  uint16_t code;
  const char* text;
};

// One table for every condition text of the engine.
constexpr ConditionEntry kConditionTexts[] = {
    {TWCC_SUCCESS, "Operation worked."},
    {TWCC_BUMMER, "General failure. Unload Source immediately."},
    {TWCC_LOWMEMORY, "Not enough memory to complete operation."},
    {TWCC_NODS, "Source Manager unable to find the specified Source."},
    {TWCC_MAXCONNECTIONS, "Source is connected to maximum supported number of applications."},
    {TWCC_OPERATIONERROR,
     "Source or Source Manager reported an error to the user and handled the error; no "
     "application action required."},
    {TWCC_BADCAP,
     "Capability not supported by Source or operation (get, set) is not supported on "
     "capability, or capability had dependencies on other capabilities and cannot be operated "
     "upon at this time"},
    {TWCC_BADPROTOCOL, "Unrecognized operation triplet."},
    {TWCC_BADVALUE, "Data parameter out of supported range."},
    {TWCC_SEQERROR, "Illegal operation for current Source Manager Source state."},
    {TWCC_BADDEST, "Unknown destination in DSM_Entry."},
    {TWCC_CAPUNSUPPORTED, "Capability not supported by Source."},
    {TWCC_CAPBADOPERATION, "Operation not supported on capability."},
    {TWCC_CAPSEQERROR,
     "Capability has dependencies on other capabilities and cannot be operated upon at this "
     "time."},
    {TWCC_DENIED, "File System operation is denied (file is protected)."},
    {TWCC_FILEEXISTS, "Operation failed because file already exists."},
    {TWCC_FILENOTFOUND, "File not found."},
    {TWCC_NOTEMPTY, "Operation failed because directory is not empty."},
    {TWCC_PAPERJAM, "Transfer failed because of a feeder error"},
    {TWCC_PAPERDOUBLEFEED, "Transfer failed because of a feeder error"},
};

}  // namespace

// The scan returns the first entry whose code matches, so if two entries held the same code only
// the earlier text would ever be returned.
std::string QXTW_ConditionText(uint16_t code) {
  for (const ConditionEntry& e : kConditionTexts)
    if (e.code == code) return e.text;
  // An unlisted code gets its decimal value appended; a code 200 with no entry would give "Unknown
  // Condition 200".
  return "Unknown Condition " + std::to_string(code);
}
