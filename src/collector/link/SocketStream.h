// A byte stream over a connected TCP socket, with wait-for-data, reads and complete writes.
// Errors never throw: each operation returns an EStreamResult, and ErrorText() gives the
// system's text of the last error (for the "ERRO - TCP/IP - " trace line).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace qel {

enum class EStreamResult {
  Ok,       // data ready / bytes read / all bytes written
  Timeout,  // the wait ran out
  Closed,   // the peer closed the connection (a read of 0 bytes)
  Error,    // socket error; see ErrorText()
};

// The stream the link phases run on. Writes are complete and serialised: frames written from
// two threads never interleave. Reading and waiting are for one thread (the connection's).
class IStream {
 public:
  virtual ~IStream() = default;
  // Waits until data (or the end of the connection) can be read, at most uiTimeoutMs.
  virtual EStreamResult WaitForData(uint32_t uiTimeoutMs) = 0;
  // Reads what is there, up to uiCapacity bytes (waits at most the stream's time-out).
  virtual EStreamResult Read(uint8_t *pBuffer, size_t uiCapacity, size_t &uiRead) = 0;
  // Writes all bytes, repeating partial writes.
  virtual EStreamResult Write(const uint8_t *pData, size_t uiLength) = 0;
  // The system's text of the last error.
  virtual std::string ErrorText() const = 0;
  // False once the peer has closed, an error occurred or Shutdown was called.
  virtual bool IsConnected() const = 0;
  // Ends the connection from any thread; a thread blocked in WaitForData or Read wakes up.
  virtual void Shutdown() = 0;
};

class CSocketStream : public IStream {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 90000;

  // Takes over a connected socket (closed by the destructor when bOwnsSocket).
  explicit CSocketStream(int iSocket, uint32_t uiTimeoutMs = kDefaultTimeoutMs, bool bOwnsSocket = true);
  ~CSocketStream() override;
  CSocketStream(const CSocketStream &) = delete;
  CSocketStream &operator=(const CSocketStream &) = delete;

  EStreamResult WaitForData(uint32_t uiTimeoutMs) override;
  EStreamResult Read(uint8_t *pBuffer, size_t uiCapacity, size_t &uiRead) override;
  EStreamResult Write(const uint8_t *pData, size_t uiLength) override;
  // A write that waits at most uiBoundMs in all, for the lock of the writes and for room in
  // the socket: for a caller that must not wait on the peer (the main thread). Timeout when
  // nothing could be written in time; a frame cut off in the middle fails the stream (the
  // peer could never read the rest in order).
  EStreamResult WriteBounded(const uint8_t *pData, size_t uiLength, uint32_t uiBoundMs);
  std::string ErrorText() const override;
  bool IsConnected() const override { return m_bConnected.load(); }
  void Shutdown() override;

  int Socket() const { return m_iSocket; }
  uint32_t TimeoutMs() const { return m_uiTimeoutMs; }

 private:
  EStreamResult Fail(int iErrno);
  EStreamResult PollFor(short sEvents, int iTimeoutMs);
  // Sends every byte; whenever the socket has no room, waitForRoom (given the bytes sent
  // so far) waits and returns Ok to go on, or the result of the write.
  EStreamResult SendAll(const uint8_t *pData, size_t uiLength,
                        const std::function<EStreamResult(size_t uiDone)> &waitForRoom);

  int m_iSocket;
  uint32_t m_uiTimeoutMs;
  bool m_bOwnsSocket;
  std::atomic<bool> m_bConnected{true};
  std::atomic<bool> m_bFailed{false};
  std::timed_mutex m_mtxWrite;    // serialises writes
  mutable std::mutex m_mtxError;  // guards m_sErrorText
  std::string m_sErrorText;
};

// Opens a blocking TCP client connection to sHost (IPv4 address or host name) and uiPort.
// Cancel() from another thread aborts a Connect in progress (it then fails with the text of
// ECANCELED). Each Connect attempt after a Cancel needs Reset() first.
class CTcpConnector {
 public:
  CTcpConnector();
  ~CTcpConnector();
  CTcpConnector(const CTcpConnector &) = delete;
  CTcpConnector &operator=(const CTcpConnector &) = delete;

  // On success iSocket is a connected blocking socket that the caller owns.
  // uiTimeoutMs bounds the TCP handshake of each address (0 = the system's limit).
  bool Connect(const std::string &sHost, uint16_t uiPort, int &iSocket, std::string &sErrorText,
               uint32_t uiTimeoutMs = 0);
  void Cancel();
  void Reset();

 private:
  int m_aiWake[2] = {-1, -1};  // self-pipe that Cancel writes to
  std::atomic<bool> m_bCancelled{false};
};

}  // namespace qel
