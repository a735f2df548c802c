// TWAIN source profiles of the virtual devices, and the process-wide
// registry that holds them.
//
// A profile is a plain value: the identity a source reports, the kind of
// device (flatbed, feeder, duplex), the capabilities it supports with their
// defaults and allowed values, and switches that make it misbehave on
// purpose (fail a triplet, answer TWRC_CHECKSTATUS, reject a buffer, send
// odd blocks...). The registry lives in this shared library, so a program
// or a test and the DSM it loads at run time see the same profiles, the same
// fault switches and the same call counters.
//
// The failing and throwing switches (failTriplets, throwOnce, the DSM's
// faults), the call counters and the settings journal live in the shared
// fault machinery (faults.h), the one every virtual device uses: a TWAIN
// device is the source's product name (kTwainDsmDevice for the DSM itself),
// an operation is the triplet's name ("DG_CONTROL/DAT_CAPABILITY/MSG_SET",
// see TwainOperation) and its key the capability of a DAT_CAPABILITY
// triplet. The lists in a profile are a view of those rules: a profile read
// from the registry shows the rules in force, and a profile written to it
// replaces its source's rules. A rule added directly with AddFaultRule hits
// the sources just as well.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/sim/feeder.h"
#include "protocol/twain.h"

namespace qx::sim {

struct TwainTriplet {
  TW_UINT32 dg = 0;
  TW_UINT16 dat = 0;
  TW_UINT16 msg = 0;
  friend auto operator<=>(const TwainTriplet&, const TwainTriplet&) = default;
};

// A triplet answered with a chosen return code and condition code instead of
// being carried out.
struct TwainTripletFault {
  TwainTriplet triplet;
  TW_UINT16 returnCode = TWRC_FAILURE;
  TW_UINT16 conditionCode = TWCC_BUMMER;
  int times = -1;      // calls it hits; -1 = every call
  TW_UINT16 cap = 0;   // DAT_CAPABILITY only: 0 = any capability
  // Matching calls let through before the fault hits: a fault of the n-th
  // request of a kind (the one MSG_PROCESSEVENT that carries a notice).
  int skip = 0;
  // The source (or the DSM) throws instead of answering; the DSM turns the
  // exception into TWRC_FAILURE with TWCC_BUMMER.
  bool raise = false;
};

// One capability of a source.
//
// Values are held as doubles whatever the item type: FIX32 values, booleans
// (0 / 1), codes and counts all fit exactly.
struct TwainCapSpec {
  TW_UINT16 cap = 0;
  TW_UINT16 itemType = TWTY_UINT16;
  // The container MSG_GET answers with: TWON_ONEVALUE (the current value),
  // TWON_ENUMERATION (the allowed values with the current and default
  // index), TWON_ARRAY (the items below, as they are), TWON_RANGE.
  TW_UINT16 container = TWON_ONEVALUE;
  // Allowed values (enumerations, one-values), or the array's items.
  // Empty for a one-value: any value within the limits below.
  std::vector<double> items;
  // Limits of a range, or of a one-value without items when max > min.
  double minValue = 0.0;
  double maxValue = 0.0;
  double stepSize = 0.0;
  double defaultValue = 0.0;
  std::string text;  // TWTY_STR* capabilities: the string
  bool readOnly = false;
};

// Builders for the usual shapes.
TwainCapSpec OneValueCap(TW_UINT16 cap, TW_UINT16 itemType, double defaultValue,
                         bool readOnly = false);
TwainCapSpec BoolCap(TW_UINT16 cap, bool defaultValue, bool readOnly = false);
TwainCapSpec EnumCap(TW_UINT16 cap, TW_UINT16 itemType, std::vector<double> items,
                     double defaultValue);
TwainCapSpec RangeCap(TW_UINT16 cap, TW_UINT16 itemType, double minValue, double maxValue,
                      double stepSize, double defaultValue);
// A one-value limited to [minValue, maxValue].
TwainCapSpec LimitedCap(TW_UINT16 cap, TW_UINT16 itemType, double minValue, double maxValue,
                        double defaultValue);

// Switches that make a source misbehave on purpose. They are read from the
// registry on every call, so they may be changed while a source is open.
struct TwainFaultSwitches {
  std::vector<TwainTripletFault> failTriplets;
  // MSG_SET of these capabilities is carried out but answered with
  // TWRC_CHECKSTATUS.
  std::set<TW_UINT16> checkStatusCaps;
  // The source throws a std::runtime_error once on this triplet; the DSM
  // turns it into TWRC_FAILURE with TWCC_BUMMER.
  std::optional<TwainTriplet> throwOnce;
  // DAT_IMAGEMEMXFER refuses a buffer whose length is not the preferred
  // size (TWRC_FAILURE, TWCC_BADVALUE).
  bool rejectNonPreferredBuffer = false;
  // Compression reported by DAT_IMAGEINFO (the data stays uncompressed).
  TW_UINT16 reportCompression = TWCP_NONE;
  // Rows per memory block; 0 = as many as fit into the buffer.
  TW_UINT32 blockRows = 0;
  // Added to the YOffset of every memory block.
  TW_UINT32 firstYOffset = 0;
  // MSG_ENABLEDS / MSG_ENABLEDSUIONLY answer TWRC_CHECKSTATUS.
  bool enableCheckStatus = false;
  // MSG_XFERREADY is posted twice.
  bool xferReadyTwice = false;
  // DAT_IMAGEINFO reports a width of 0.
  bool reportZeroWidth = false;
  // Serves every transfer triplet whatever ICAP_XFERMECH says, as some
  // sources do. By default a source refuses the setup and transfer triplets
  // of a mechanism other than the negotiated one (TWCC_SEQERROR, or
  // TWCC_BADPROTOCOL for a mechanism it does not offer at all).
  bool lenientXferMech = false;
};

struct TwainSourceProfile {
  // Identity.
  std::string productName;
  std::string manufacturer = "Quorvex";
  std::string productFamily = "Virtual Scanners";
  std::string versionInfo = "1.0 virtual";
  TW_UINT16 versionMajor = 1;
  TW_UINT16 versionMinor = 0;
  TW_UINT16 language = TWLG_ENGLISH_USA;
  TW_UINT16 country = TWCY_USA;

  // Device.
  bool flatbed = true;
  bool feeder = false;
  bool duplex = false;      // the feeder scans both sides
  double physicalWidth = 8.5;    // inches
  double physicalHeight = 11.69;
  FeederConfig feederConfig;
  // Memory transfer buffer sizes (DAT_SETUPMEMXFER); the minimum is always
  // one row of the image.
  TW_UINT32 preferredBufferSize = 64 * 1024;
  TW_UINT32 maxBufferSize = 16 * 1024 * 1024;
  // CAP_CAPTION of each image: "%d" becomes the image's page number.
  std::string captionFormat = "Page %d";
  // Applications that may have the source open at once; 0 = no limit.
  int maxConnections = 0;
  // Native transfers hand over a TIFF (the Linux convention) instead of a
  // device-independent bitmap.
  bool nativeTiff = false;

  std::vector<TwainCapSpec> caps;
  TwainFaultSwitches faults;

  const TwainCapSpec* FindCap(TW_UINT16 cap) const;
  TwainCapSpec* FindCap(TW_UINT16 cap);
  // Adds the capability, or replaces the one with the same code.
  void SetCap(TwainCapSpec spec);
  bool RemoveCap(TW_UINT16 cap);
};

// Profiles of the embedded default set.
TwainSourceProfile MakeFlatbedProfile(const std::string& productName);
TwainSourceProfile MakeFeederProfile(const std::string& productName, bool duplex);

constexpr const char* kVirtualFlatbedName = "Quorvex Virtual Flatbed";
constexpr const char* kVirtualFeederName = "Quorvex Virtual Feeder Duplex";

// The embedded default set: the flatbed (the default source) and the
// duplex document feeder.
std::vector<TwainSourceProfile> DefaultTwainProfiles();

// ---------------------------------------------------------------------------
// The registry
// ---------------------------------------------------------------------------
std::vector<TwainSourceProfile> TwainProfiles();
std::optional<TwainSourceProfile> FindTwainProfile(const std::string& productName);
// Replaces the whole set. An empty or unknown default name makes the first
// profile the default.
void InstallTwainProfiles(std::vector<TwainSourceProfile> profiles,
                          const std::string& defaultSource = "");
// Adds a profile, or replaces the one with the same product name (in place).
void AddTwainProfile(TwainSourceProfile profile);
bool RemoveTwainProfile(const std::string& productName);
// Edits a profile in place; false when there is none by that name.
bool UpdateTwainProfile(const std::string& productName,
                        const std::function<void(TwainSourceProfile&)>& edit);
// Back to the embedded default set; clears the DSM faults and the counters.
void ResetTwainProfiles();

// The default source's product name (empty when there are no profiles).
std::string DefaultTwainSource();
bool SetDefaultTwainSource(const std::string& productName);

// The fault machinery's names for TWAIN: the device of the DSM's own
// triplets and the operation of a triplet.
constexpr const char* kTwainDsmDevice = "TWAIN DSM";
std::string TwainOperation(const TwainTriplet& triplet);

// Faults of the DSM itself (triplets without a destination).
struct TwainDsmFaults {
  std::vector<TwainTripletFault> failTriplets;
  std::optional<TwainTriplet> throwOnce;
};
void SetTwainDsmFaults(TwainDsmFaults faults);
TwainDsmFaults GetTwainDsmFaults();

// The DSM answers as one of the protocol before TWAIN 2: no DF_DSM2, no
// DAT_ENTRYPOINT, no callbacks, and its sources' notifications travel as
// window messages. Off after ResetTwainProfiles.
void SetTwainDsmOlderProtocol(bool older);
bool TwainDsmOlderProtocol();

// ---------------------------------------------------------------------------
// Call counters: every triplet a DSM routes, by source product name; the
// DSM's own triplets count under the empty name.
// ---------------------------------------------------------------------------
int TwainCallCount(const std::string& source, const TwainTriplet& triplet);
int TwainCallCount(const std::string& source);  // all triplets
void ResetTwainCallCounts();

// Journal of the settings a source received, in arrival order: every
// DAT_CAPABILITY MSG_SET (its capability) and every DAT_IMAGELAYOUT MSG_SET
// (cap kTwainLayoutMark). Kept per source product name; cleared with the
// counters.
constexpr TW_UINT16 kTwainLayoutMark = 0xFFFF;
struct TwainSetRecord {
  TW_UINT16 dat = 0;
  TW_UINT16 cap = 0;
  friend bool operator==(const TwainSetRecord&, const TwainSetRecord&) = default;
};
std::vector<TwainSetRecord> TwainSetJournal(const std::string& source);
// Called by a virtual source when it handles such a MSG_SET.
void RecordTwainSet(const std::string& source, TwainSetRecord record);

// Sessions and sources open in a DSM right now: the DSM reports each
// successful MSG_OPENDSM and MSG_CLOSEDSM under the empty name, and each
// source it opens or closes under the source's product name. Not cleared
// with the counters: they follow what is open.
void TwainConnectionOpened(const std::string& source);
void TwainConnectionClosed(const std::string& source);
int TwainOpenConnections(const std::string& source);

// Hook a DSM calls before carrying out a triplet: counts the call and says
// which fault, if any, hits it (consuming one use of it).
struct TwainCallDecision {
  std::optional<TwainTripletFault> fault;
  bool throwInside = false;  // throw an ordinary exception (the DSM catches it)
  TwainFaultSwitches switches;  // the source's other switches at this moment
};
// `source` empty: a triplet of the DSM itself. `cap` is the capability of a
// DAT_CAPABILITY triplet, else 0.
TwainCallDecision TwainBeforeCall(const std::string& source, const TwainTriplet& triplet,
                                  TW_UINT16 cap = 0);

}  // namespace qx::sim
