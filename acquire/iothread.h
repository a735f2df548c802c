// TQXIOThread: a worker thread of the single-image IO object, which runs one
// operation of its owner (an acquisition) away from the calling thread.
//
// The thread registers itself in its owner's list of workers when it is
// created, before it starts, so that a wait that follows at once sees it.
// It runs the operation, turns an exception into an abort request of the
// owner, then takes itself out of the list, signals the owner when the list
// became empty, wakes the threads that wait while serving their queues, and
// frees itself. Nothing of the owner is touched after that.
#pragma once
#include <functional>

#include "acquire/quorvexio.h"
#include "platform/types.h"

class TQXIOThread {
 public:
  // Creates and starts a worker of Owner for one call of Method(p_ResetParams).
  static void Start(TQuorvexIO& Owner, TQXIOMethodType MethodType,
                    std::function<bool(bool)> Method_Acquire, bool p_ResetParams);

  qx::DWORD ThreadID() const { return fThreadID; }

  // Thread message that wakes a thread waiting for the workers.
  static constexpr qx::UINT WakeMessage = 0x0400 + 0x1F5A;  // WM_USER + 0x1F5A

 private:
  TQXIOThread(TQuorvexIO& Owner, TQXIOMethodType MethodType, std::function<bool(bool)> Method,
              bool ResetParams);
  void Execute();

  TQuorvexIO* fOwner;
  TQXIOMethodType fMethodType;
  std::function<bool(bool)> fMethod_Acquire;
  bool p_ResetParams;
  qx::DWORD fThreadID = 0;  // set under the owner's lock once running
};
