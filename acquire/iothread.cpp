/*
 * Runs one owner operation on a detached thread. Start adds the worker to the owner's list under
 * its lock before the thread starts. If the thread cannot start, Start removes the worker, marks
 * the list finished when it is empty, notifies waiters, frees the worker and rethrows. Execute
 * runs the method, then removes itself and wakes the waiting threads, then frees itself.
 */
#include "acquire/iothread.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/messages.h"

TQXIOThread::TQXIOThread(TQuorvexIO& Owner, TQXIOMethodType MethodType,
                         std::function<bool(bool)> Method, bool ResetParams)
    : fOwner(&Owner),
      fMethodType(MethodType),
      fMethod_Acquire(std::move(Method)),
      p_ResetParams(ResetParams) {}

void TQXIOThread::Start(TQuorvexIO& Owner, TQXIOMethodType MethodType,
                        std::function<bool(bool)> Method_Acquire, bool p_ResetParams) {
  auto* t = new TQXIOThread(Owner, MethodType, std::move(Method_Acquire), p_ResetParams);
  {
    std::lock_guard lock(Owner.fAsyncThreadsCS);
    Owner.fAsyncThreads.push_back(t);
    Owner.fAsyncThreadsFinished = false;
  }
  try {
    // From here the worker owns and frees itself, so t is not used on success.
    std::thread([t] { t->Execute(); }).detach();
  } catch (...) {
    // No thread could be started: the worker never ran.
    {
      std::lock_guard lock(Owner.fAsyncThreadsCS);
      std::erase(Owner.fAsyncThreads, t);
      if (Owner.fAsyncThreads.empty()) Owner.fAsyncThreadsFinished = true;
    }
    Owner.fAsyncThreadsFinish.notify_all();
    delete t;
    throw;
  }
}

void TQXIOThread::Execute() {
  TQuorvexIO& owner = *fOwner;
  {
    std::lock_guard lock(owner.fAsyncThreadsCS);
    // Set under the lock because OnWorkerThread reads ThreadID under the same lock.
    fThreadID = qx::GetCurrentThreadId();
  }
  try {
    if (fMethodType == qxAcquire && fMethod_Acquire) fMethod_Acquire(p_ResetParams);
  } catch (...) {
    owner.SetAborting(true);
  }
  std::vector<qx::DWORD> waiters;
  {
    std::lock_guard lock(owner.fAsyncThreadsCS);
    std::erase(owner.fAsyncThreads, this);
    if (owner.fAsyncThreads.empty()) {
      owner.fAsyncThreadsFinished = true;
      owner.fAsyncThreadsFinish.notify_all();
    }
    // Copied under the lock so the wake messages can be posted without touching the owner.
    waiters = owner.fAsyncWaiters;
  }
  // The owner may be gone from here on.
  for (qx::DWORD tid : waiters) qx::PostThreadMessage(tid, WakeMessage);
  delete this;
}
