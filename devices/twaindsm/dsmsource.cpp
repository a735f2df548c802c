/*
 * Implements the part of a DSM-run source that does not depend on the device. Handle checks each
 * triplet against the source state table, answers the generic triplets itself (status, custom
 * data, pending transfers, file-transfer setup, enabling and events) and hands the device-specific
 * ones to the virtual hooks. state_ moves between 4 and 7 both here and in the hooks. cc_ holds
 * the condition code that the next DAT_STATUS reports and then clears. Notifications leave through
 * Post, either to the application's callback or into the notifier, and come back through
 * ProcessEvent and Recognise. Recognise moves the source to state 6 only when a queued
 * MSG_XFERREADY is taken and images are pending.
 */
#include "devices/twaindsm/dsmsource.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/globalmem.h"
#include "platform/system.h"

namespace qx::twaindsm {
namespace {

// Zeroes the whole buffer first, so the result is always NUL-terminated and no tail of a longer
// earlier name survives. A longer name is cut: with size 8, "ABCDEFGHIJ" becomes "ABCDEFG"
// followed by a zero.
void CopyName(char* dst, size_t size, const std::string& src) {
  std::memset(dst, 0, size);
  std::memcpy(dst, src.data(), std::min(src.size(), size - 1));
}

}  // namespace

// Only these four codes map to a writable format, with TWFF_JFIF becoming JPEG. Any other code
// gives qxffUnknown, which SetupFileXfer's MSG_SET and the file transfer refuse as a bad value.
TQXFileFormat FileFormatOf(TW_UINT16 twff) {
  switch (twff) {
    case TWFF_BMP: return qxffBMP;
    case TWFF_TIFF: return qxffTIFF;
    case TWFF_PNG: return qxffPNG;
    case TWFF_JFIF: return qxffJPEG;
    default: return qxffUnknown;
  }
}

DsmSource::DsmSource(const TW_IDENTITY& identity, qx::HWND appWindow, TW_UINT32 appId, UiQueue& ui,
                     SourceDialog::PressHandler onPress)
    : identity_(identity),
      appWindow_(appWindow),
      appId_(appId),
      ui_(ui),
      onPress_(std::move(onPress)),
      notifier_(appWindow),
      fileName_(qx::GetTempPath() + "TWAIN.TMP") {}

TW_UINT16 DsmSource::Handle(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                            const qx::sim::TwainFaultSwitches& sw) {
  // The guard runs before any handler. A known triplet in the wrong state fails with
  // TWCC_SEQERROR, and an unknown one fails with TWCC_BADPROTOCOL.
  const GuardResult guard = CheckSourceTriplet(state_, dg, dat, msg);
  if (guard != GuardResult::Allowed) return Fail(GuardConditionCode(guard));
  // DAT_STATUS is answered before cc_ is reset on the next line, so it reports the code left by
  // the previous triplet.
  if (dat == DAT_STATUS) return Status(static_cast<TW_STATUS*>(data));
  // Every other triplet starts from success; a handler that fails overwrites cc_ through Fail.
  cc_ = TWCC_SUCCESS;

  // The mask drops the flag bits above the group, in the same way CheckTriplet compares dg.
  if ((dg & DG_MASK) == DG_CONTROL) {
    switch (dat) {
      case DAT_CAPABILITY: return Capability(msg, static_cast<TW_CAPABILITY*>(data), sw);
      case DAT_CUSTOMDSDATA: return CustomData(msg, static_cast<TW_CUSTOMDSDATA*>(data));
      case DAT_EVENT: return ProcessEvent(static_cast<TW_EVENT*>(data));
      case DAT_PENDINGXFERS: return PendingXfers(msg, static_cast<TW_PENDINGXFERS*>(data));
      case DAT_SETUPMEMXFER:
        // MechanismNegotiated records its own condition code, so this returns a bare TWRC_FAILURE
        // rather than calling Fail.
        if (!MechanismNegotiated(TWSX_MEMORY, sw)) return TWRC_FAILURE;
        return SetupMemXfer(static_cast<TW_SETUPMEMXFER*>(data));
      case DAT_SETUPFILEXFER:
        if (!MechanismNegotiated(TWSX_FILE, sw)) return TWRC_FAILURE;
        return SetupFileXfer(msg, static_cast<TW_SETUPFILEXFER*>(data));
      case DAT_USERINTERFACE: return UserInterface(msg, static_cast<TW_USERINTERFACE*>(data), sw);
      default: break;
    }
  } else {
    switch (dat) {
      case DAT_IMAGEINFO: return ImageInfo(static_cast<TW_IMAGEINFO*>(data), sw);
      case DAT_IMAGELAYOUT: return ImageLayout(msg, static_cast<TW_IMAGELAYOUT*>(data));
      case DAT_IMAGENATIVEXFER:
        if (!MechanismNegotiated(TWSX_NATIVE, sw)) return TWRC_FAILURE;
        return NativeXfer(data);
      case DAT_IMAGEMEMXFER:
        if (!MechanismNegotiated(TWSX_MEMORY, sw)) return TWRC_FAILURE;
        return MemXfer(static_cast<TW_IMAGEMEMXFER*>(data), sw);
      case DAT_IMAGEFILEXFER:
        if (!MechanismNegotiated(TWSX_FILE, sw)) return TWRC_FAILURE;
        return FileXfer();
      default: break;
    }
  }
  // Fallback for a triplet that passes the guard but has no case above.
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 DsmSource::Status(TW_STATUS* p) {
  if (!p) return Fail(TWCC_BADVALUE);
  // Reading the status clears it, so a second DAT_STATUS in a row reports TWCC_SUCCESS.
  p->ConditionCode = cc_;
  p->Reserved = 0;
  cc_ = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

TW_UINT16 DsmSource::CustomData(TW_UINT16 msg, TW_CUSTOMDSDATA* data) {
  if (!data) return Fail(TWCC_BADVALUE);
  if (msg == MSG_GET) {
    std::vector<uint8_t> block;
    // The frame's four edges, in inches, follow the capability values as extra numbers; MSG_SET
    // reads them back into `extra`.
    caps_.SaveValues(block, {frame_.left, frame_.top, frame_.right, frame_.bottom});
    qx::GlobalBlock h(qx::GHND, block.size());
    qx::GlobalLockGuard lock(h.get());
    if (!lock) return Fail(TWCC_LOWMEMORY);
    std::memcpy(lock.get(), block.data(), block.size());
    data->InfoLength = static_cast<TW_UINT32>(block.size());
    // The handle goes to the application only after the copy has succeeded.
    data->hData = h.release();
    return TWRC_SUCCESS;
  }
  // MSG_SET
  auto h = static_cast<qx::HGLOBAL>(data->hData);
  qx::GlobalLockGuard lock(h);
  // The block must lock and hold at least InfoLength bytes, so RestoreValues reads only inside it.
  if (!lock || lock.size() < data->InfoLength) return Fail(TWCC_BADVALUE);
  std::vector<double> extra;
  if (!caps_.RestoreValues(static_cast<const uint8_t*>(lock.get()), data->InfoLength, extra))
    return Fail(TWCC_BADVALUE);
  // The frame is restored only when exactly four extras come back. Each edge is clamped to the
  // physical area, and a frame left empty by clamping is ignored. Example: {-0.5, 0, 20, 11} on an
  // 8.5 x 11 inch device becomes {0, 0, 8.5, 11}.
  if (extra.size() == 4) {
    Frame f{std::max(0.0, extra[0]), std::max(0.0, extra[1]), std::min(PhysicalWidth(), extra[2]),
            std::min(PhysicalHeight(), extra[3])};
    if (f.right > f.left && f.bottom > f.top) frame_ = f;
  }
  // Restored values may pair a pixel type with a bit depth that does not fit it. The file format
  // is also cached in fileFormat_, so both are brought back in line here.
  FixBitDepth();
  fileFormat_ = static_cast<TW_UINT16>(caps_.Current(ICAP_IMAGEFILEFORMAT, fileFormat_));
  return TWRC_SUCCESS;
}

TW_UINT16 DsmSource::PendingXfers(TW_UINT16 msg, TW_PENDINGXFERS* p) {
  if (!p) return Fail(TWCC_BADVALUE);
  p->EOJ = 0;
  // EndImage either advances to the next page or ends the batch. The source stays in state 6 while
  // PendingCount is non-zero, which includes -1 (unknown count); otherwise it returns to state 5.
  if (msg == MSG_ENDXFER) {
    EndImage();
    state_ = PendingCount() != 0 ? SourceState::XferReady : SourceState::Enabled;
  } else if (msg == MSG_RESET) {
    // Drops every remaining image and returns to state 5.
    DropBatch();
    state_ = SourceState::Enabled;
  }
  // A PendingCount of -1 becomes 0xFFFF through the unsigned cast. In states 4 and 5 the count is
  // always 0.
  p->Count = state_ >= SourceState::XferReady ? static_cast<TW_UINT16>(PendingCount()) : 0;
  return TWRC_SUCCESS;
}

TW_UINT16 DsmSource::SetupFileXfer(TW_UINT16 msg, TW_SETUPFILEXFER* p) {
  if (!p) return Fail(TWCC_BADVALUE);
  const std::string defaultName = qx::GetTempPath() + "TWAIN.TMP";
  const CapState* ff = caps_.Find(ICAP_IMAGEFILEFORMAT);
  // The default format is the capability's own default, or BMP when the store has no
  // ICAP_IMAGEFILEFORMAT.
  const auto defaultFormat = static_cast<TW_UINT16>(ff ? ff->spec.defaultValue : TWFF_BMP);
  switch (msg) {
    case MSG_SET: {
      // strnlen keeps the read inside the array even when the application's name has no
      // terminator.
      const std::string name(p->FileName, strnlen(p->FileName, sizeof p->FileName));
      // A format is accepted only if it is writable and also listed by the capability. With
      // SaneSource's list, TWFF_PNG passes, while TWFF_JFIF passes the first test but fails the
      // second.
      if (name.empty() || FileFormatOf(p->Format) == qxffUnknown) return Fail(TWCC_BADVALUE);
      if (ff && std::find(ff->spec.items.begin(), ff->spec.items.end(), p->Format) == ff->spec.items.end())
        return Fail(TWCC_BADVALUE);
      fileName_ = name;
      fileFormat_ = p->Format;
      // Keeps the capability's current value in step with the setup, so a capability GET reports
      // the chosen format.
      if (CapState* s = caps_.Find(ICAP_IMAGEFILEFORMAT)) s->current = p->Format;
      return TWRC_SUCCESS;
    }
    // After the reset, the code falls through to answer with the restored values, as MSG_GET does.
    case MSG_RESET:
      fileName_ = defaultName;
      fileFormat_ = defaultFormat;
      break;
    case MSG_GETDEFAULT:
      CopyName(p->FileName, sizeof p->FileName, defaultName);
      p->Format = defaultFormat;
      p->VRefNum = 0;
      return TWRC_SUCCESS;
    default:
      break;
  }
  // MSG_GET, MSG_RESET and any other message answer with the current name and format.
  CopyName(p->FileName, sizeof p->FileName, fileName_);
  p->Format = fileFormat_;
  p->VRefNum = 0;
  return TWRC_SUCCESS;
}

TW_UINT16 DsmSource::UserInterface(TW_UINT16 msg, TW_USERINTERFACE* ui, const qx::sim::TwainFaultSwitches& sw) {
  // Needs no data pointer: the dialog, the batch and any queued notifications go, and the source
  // returns to state 4.
  if (msg == MSG_DISABLEDS) {
    CloseDialog();
    DropBatch();
    notifier_.Clear();
    state_ = SourceState::Open;
    return TWRC_SUCCESS;
  }
  if (!ui) return Fail(TWCC_BADVALUE);
  // A null hParent makes the dialog fall back to the application's window; the notifier then posts
  // to that window as well.
  uiParent_ = static_cast<qx::HWND>(ui->hParent);
  settingsOnly_ = msg == MSG_ENABLEDSUIONLY;
  // Starting a new period makes Receive swallow window messages posted in an earlier one, and it
  // empties the queue.
  notifier_.StartPeriod(uiParent_);
  state_ = SourceState::Enabled;
  // With a dialog, scanning starts later from OnButton; without one, the batch starts at once.
  if (settingsOnly_ || ui->ShowUI) {
    CloseDialog();  // none is open in state 4; never leave one behind all the same
    dialog_ = MakeDialog(ProductName() + (settingsOnly_ ? " Settings" : ""));
    dialog_->ParentWindow = uiParent_ ? uiParent_ : appWindow_;
    ui_.push_back({UiAction::Kind::ShowDialog, dialog_, appId_, identity_.Id});
  } else {
    // The fault switch can make the start announce MSG_XFERREADY twice.
    StartAndAnnounce(sw.xferReadyTwice);
  }
  // The fault switch can turn a successful enable into TWRC_CHECKSTATUS.
  return sw.enableCheckStatus ? TWRC_CHECKSTATUS : TWRC_SUCCESS;
}

void DsmSource::StartAndAnnounce(bool twice) {
  // When StartBatch fails or finds nothing to scan, the application is asked to close the source
  // instead.
  if (StartBatch()) {
    Post(MSG_XFERREADY);
    // On the callback route the second message is dropped by Post, since the source is already in
    // state 6. When queued, the count reaches 2, and Recognise passes the second message on in
    // state 6.
    if (twice) Post(MSG_XFERREADY);
  } else {
    Post(MSG_CLOSEDSREQ);
  }
}

void DsmSource::OnButton(int buttonId) {
  // Presses that arrive after a disable or a failed dialog (state 4) are ignored.
  if (state_ < SourceState::Enabled) return;
  switch (buttonId) {
    case SourceDialog::kScan:
      // Busy, already announced, or a settings-only dialog: nothing to do.
      if (settingsOnly_ || state_ != SourceState::Enabled || notifier_.XferReadyWaiting()) return;
      // The dialog's values are taken before the batch starts, so ApplySettings uses them.
      TakeDialogFields();
      StartAndAnnounce(AnnouncesTwice());
      break;
    case SourceDialog::kOk:
      // OK acts only on a settings-only dialog; on a scan dialog it does nothing.
      if (settingsOnly_) {
        TakeDialogFields();
        Post(MSG_CLOSEDSOK);
      }
      break;
    case SourceDialog::kCancel:
      // Cancel, in either kind of dialog, asks the application to close the source.
      Post(MSG_CLOSEDSREQ);
      break;
    default:
      break;
  }
}

void DsmSource::CloseDialog() {
  if (!dialog_) return;
  // The dialog moves into the action; the reset leaves dialog_ empty, whatever state the move left
  // it in.
  ui_.push_back({UiAction::Kind::CloseDialog, std::move(dialog_), appId_, identity_.Id});
  dialog_.reset();
}

void DsmSource::DialogFailed() {
  CloseDialog();
  DropBatch();
  notifier_.Clear();
  state_ = SourceState::Open;
  // Set after the state change, so the application's next DAT_STATUS reports TWCC_BUMMER.
  cc_ = TWCC_BUMMER;
}

TW_UINT16 DsmSource::Recognise(TW_UINT16 tw) {
  // Only MSG_XFERREADY is subject to the state rules; close requests pass unchanged.
  if (tw != MSG_XFERREADY) return tw;
  // A MSG_XFERREADY with no matching queued count is reported as MSG_NULL.
  if (!notifier_.TakeXferReady()) return MSG_NULL;
  if (state_ == SourceState::Enabled) {
    // In state 5 with nothing pending, the message becomes MSG_NULL and the state stays 5. In
    // states 6 and 7 it passes without a state change.
    if (PendingCount() == 0) return MSG_NULL;
    state_ = SourceState::XferReady;
  }
  return tw;
}

void DsmSource::Post(TW_UINT16 twainMessage) {
  if (notifier_.ViaCallback()) {
    // The application learns of a transfer through its callback: the source
    // is in state 6 from the moment it sends MSG_XFERREADY, and sends none
    // while it is not in state 5 with images to give.
    if (twainMessage == MSG_XFERREADY) {
      if (state_ != SourceState::Enabled || PendingCount() == 0) return;
      state_ = SourceState::XferReady;
    }
    notifier_.Deliver(twainMessage);
    return;
  }
  // Queue counts each MSG_XFERREADY, which Recognise later takes off one at a time.
  notifier_.Queue(twainMessage);
}

TW_UINT16 DsmSource::ProcessEvent(TW_EVENT* event) {
  if (!event) return Fail(TWCC_BADVALUE);
  TW_UINT16 message = MSG_NULL;
  const TW_UINT16 rc = notifier_.Receive(*event, message);
  // Only TWRC_DSEVENT carries a message. rc goes back unchanged, so the application knows whether
  // to dispatch the event itself.
  event->TWMessage = rc == TWRC_DSEVENT ? Recognise(message) : MSG_NULL;
  return rc;
}

TW_UINT16 DsmSource::StoreCapability(TW_UINT16 msg, TW_CAPABILITY* cap, bool checkStatusOnSet) {
  if (!cap) return Fail(TWCC_BADVALUE);
  CapState* s = caps_.Find(cap->Cap);
  // An unknown capability fails before the dynamic values are refreshed.
  if (!s) return Fail(TWCC_CAPUNSUPPORTED);
  // Refreshing first makes SUPPORTEDCAPS, the physical size and the bit depths reflect the current
  // units and pixel type.
  RefreshDynamicCaps();
  // The steps that follow any change: bit depth after pixel type, the cached file format, then the
  // device hook.
  const auto follow = [&](bool reset) {
    if (cap->Cap == ICAP_PIXELTYPE) FixBitDepth();
    if (cap->Cap == ICAP_IMAGEFILEFORMAT) fileFormat_ = static_cast<TW_UINT16>(s->current);
    CapabilityChanged(cap->Cap, *s, reset);
  };

  if (msg == MSG_SET) {
    if (!cap->hContainer) return Fail(TWCC_BADVALUE);
    const double before = s->current;
    CapResult r = caps_.Set(*s, cap->ConType, static_cast<qx::HGLOBAL>(cap->hContainer));
    if (r.rc == TWRC_FAILURE) return Fail(r.cc);
    // A count of zero is refused after the store accepted it, so the previous value is put back.
    if (cap->Cap == CAP_XFERCOUNT && s->current == 0) {
      // Zero images is no request at all.
      s->current = before;
      return Fail(TWCC_BADVALUE);
    }
    follow(false);
    // Only plain success is turned into TWRC_CHECKSTATUS; a TWRC_CHECKSTATUS from the store keeps
    // its own condition code.
    if (r.rc == TWRC_SUCCESS && checkStatusOnSet) r.rc = TWRC_CHECKSTATUS;
    cc_ = r.cc;
    return r.rc;
  }
  // MSG_RESET on a read-only capability resets nothing but still answers with the current
  // container.
  if (msg == MSG_RESET && !s->spec.readOnly) {
    caps_.Reset(*s);
    follow(true);
    // Refreshed again because a reset such as ICAP_UNITS changes the physical size that is
    // reported.
    RefreshDynamicCaps();
  }
  TW_UINT16 conType = TWON_ONEVALUE;
  // BuildGet chooses the container from `msg`, and falls back to TWON_ONEVALUE if it sets none.
  qx::HGLOBAL h = caps_.BuildGet(*s, msg, conType);
  if (!h) return Fail(TWCC_LOWMEMORY);
  cap->ConType = conType;
  cap->hContainer = h;
  return TWRC_SUCCESS;
}

TW_UINT16 DsmSource::HandOverNative(const std::vector<uint8_t>& image, TW_MEMREF data) {
  // An empty image is reported as a memory failure.
  if (image.empty()) return Fail(TWCC_LOWMEMORY);
  qx::GlobalBlock h(qx::GMEM_MOVEABLE, image.size());
  {
    qx::GlobalLockGuard lock(h.get());
    if (!lock) return Fail(TWCC_LOWMEMORY);
    std::memcpy(lock.get(), image.data(), image.size());
  }
  *static_cast<TW_HANDLE*>(data) = h.release();
  // imageDone_ lets EndImage count the page as complete. The source stays in state 7 until
  // MSG_ENDXFER.
  imageDone_ = true;
  state_ = SourceState::Transferring;
  return TWRC_XFERDONE;
}

}  // namespace qx::twaindsm
