// The stand-in host service: loads one plug-in of the host's interface and
// drives it exactly as the host does.
//
// Life of a session: Load (dlopen, bind createIf / releaseIf / VersionInfo,
// createIf, store the two callbacks), Start (command 1, then command 2 with
// the host's adapter numbers, then the event collector), any commands 4-11
// from any threads, Stop (collector ended, command 3), Unload (every thread
// the plug-in started joined, releaseIf, dlclose).
//
// Threads. Each delegate handed to the thread-start callback runs on a thread
// of its own; Unload joins them all before the library goes away and refuses
// to unload a library whose code still runs. The wake-up callback only marks
// the wake-up; the collector thread then fetches the events (operation 50002
// on the plugin object) and reads the topology again. In the fetch-in-callback
// mode the callback itself fetches, which proves that a plug-in calls the host
// without holding the locks a fetch needs.
#pragma once

#include <pi/pi.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vzhost {

// Exit codes of vzhost.
enum ExitCode {
  EXIT_OK = 0,
  EXIT_COMMAND_FAILED = 1,  // a command returned a failure code
  EXIT_LOAD_FAILED = 2,     // the plug-in did not load, lacks an export, or createIf failed
  EXIT_THREADS_LEFT = 3,    // plug-in threads did not end; the library stays loaded
  EXIT_USAGE = 64,
};

class CPluginHost : public IPLUGINHOST {
 public:
  CPluginHost();
  ~CPluginHost() override;  // Stop and Unload when still needed
  CPluginHost(const CPluginHost&) = delete;
  CPluginHost& operator=(const CPluginHost&) = delete;

  // dlopen (RTLD_NOW), bind the three exports by name, createIf, store the
  // callbacks. False with a message ("... has no createIf ...") on failure.
  bool Load(const std::string& path, std::string& error);
  bool Loaded() const { return m_Plugin != nullptr; }
  const std::string& Path() const { return m_Path; }
  const std::string& VersionInfo() const { return m_VersionInfo; }
  int ModuleNumber() const;

  // The raw command: Execute(command, id, buffer) on the plug-in object.
  int Execute(int command, unsigned long long& id, TLXX::CBuffer& buffer);

  // Typed commands. A failed read of an answer gives ERR_GENERAL_ERROR.
  int Initialize(std::vector<PI::CAdapterID>& adapters);                             // 1
  int SetAdapterIDs(const std::vector<PI::CAdapterID>& adapters);                    // 2
  int DeInitialize();                                                                // 3
  int GetTopology(std::vector<PI::CObject>& objects);                                // 4
  int GetProperties(unsigned long long id, std::vector<PI::CProperty>& list);        // 5
  int GetProperty(unsigned long long id, PI::CProperty& property);                   // 6
  int SetProperty(unsigned long long id, const PI::CProperty& property);             // 7
  int SetProperties(unsigned long long id, const std::vector<PI::CProperty>& list);  // 8
  int GetOperations(unsigned long long id, std::vector<PI::COperation>& list);       // 9
  int CheckOperation(unsigned long long id, PI::COperation& operation);              // 10
  int ExecuteOperation(unsigned long long id, PI::COperation& operation);            // 11

  // Command 1, then command 2 with the host's adapter numbers (0, 1, ...),
  // then the event collector. Returns the first failing result.
  int Start();
  const std::vector<PI::CAdapterID>& Adapters() const { return m_Adapters; }
  int StartResult(int command) const { return command == 1 ? m_InitResult : m_SetIdsResult; }
  // Ends the collector and sends command 3 (once).
  int Stop();
  // Joins every plug-in thread (waiting up to the timeout), then releaseIf
  // and dlclose. False when threads were still running: nothing is unloaded.
  bool Unload(int joinTimeoutMs = 30000);

  // Id of the plugin object (kind 19003), from the last topology; 0 if none.
  unsigned long long PluginObjectID();
  // Operation 50002 on the plugin object; the events are also kept.
  int FetchEvents(std::vector<PI::CEvent>& events);

  // Events collected so far (fetches after wake-ups and explicit ones); the
  // list is emptied.
  std::vector<PI::CEvent> TakeEvents();
  // Waits until a wake-up has been handled (events fetched and topology read
  // again) or the time is up; true when one was.
  bool WaitForWakeup(int timeoutMs);
  // Called after each handled wake-up with the fresh topology (collector
  // thread); set before Start.
  void OnWakeup(std::function<void()> fn) { m_OnWakeup = std::move(fn); }
  // The topology as the last wake-up read it.
  std::vector<PI::CObject> LastTopology();

  void SetFetchInCallback(bool on) { m_FetchInCallback = on; }

  // Counters for people and tests.
  unsigned WakeupCount() const { return m_WakeupCount.load(); }
  unsigned HandledWakeups() const { return m_HandledWakeups.load(); }
  unsigned ThreadsStarted() const { return m_ThreadsStarted.load(); }
  unsigned ThreadsRunning() const { return m_ThreadsRunning.load(); }

 private:
  int StartThread(IPLUGINAPI* plugin, TLX::Threading::CThreadDelegate* delegate);
  int Wakeup(IPLUGINAPI* plugin);
  void CollectorLoop();
  void HandleWakeup();
  void StopCollector();

  std::string m_Path;
  std::string m_VersionInfo;
  void* m_Library = nullptr;
  PI_createIf_fn m_CreateIf = nullptr;
  PI_releaseIf_fn m_ReleaseIf = nullptr;
  IPLUGINAPI* m_Plugin = nullptr;

  bool m_Started = false;
  bool m_Stopped = false;
  int m_InitResult = -1;
  int m_SetIdsResult = -1;
  std::vector<PI::CAdapterID> m_Adapters;

  // Plug-in threads.
  std::mutex m_ThreadsLock;
  std::condition_variable m_ThreadsDone;
  std::vector<std::thread> m_Threads;
  std::atomic<unsigned> m_ThreadsStarted{0};
  std::atomic<unsigned> m_ThreadsRunning{0};

  // Wake-ups and events.
  std::mutex m_Lock;
  std::condition_variable m_WakeupSignal;   // collector: a wake-up is pending
  std::condition_variable m_HandledSignal;  // waiters: a wake-up was handled
  bool m_WakeupPending = false;
  bool m_CollectorStop = false;
  std::thread m_Collector;
  std::vector<PI::CEvent> m_Events;
  std::vector<PI::CObject> m_Topology;
  unsigned long long m_PluginID = 0;
  std::atomic<bool> m_FetchInCallback{false};
  std::atomic<bool> m_Stopping{false};
  std::atomic<unsigned> m_WakeupCount{0};
  std::atomic<unsigned> m_HandledWakeups{0};
  std::function<void()> m_OnWakeup;
};

}  // namespace vzhost
