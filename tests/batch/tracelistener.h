/*
 * Plays the receiving end of the trace socket for a test. The constructor replaces any file at the
 * trace socket path with a listening Unix stream socket, resets the trace state and starts run()
 * on its own thread. run() polls the server and each accepted client, feeds what it reads into a
 * Decoder, keeps the text of kSend messages and answers every decoded message with one kAck byte.
 * Lines() and run() share lines_ under mutex_.
 */
#pragma once
// Stands in for the trace viewer: listens on the trace channel on a thread of
// its own (the sender waits for each answer) and keeps the lines it receives.
#include <QFile>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "platform/trace.h"

namespace mp3fixture {

class TraceListener {
 public:
  TraceListener() {
    path_ = QFile::encodeName(platform::trace::socketPath());
    ::unlink(path_.constData());
    server_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and at most sizeof(sun_path) - 1 bytes are copied, so the path
    // stays NUL-terminated.
    std::strncpy(addr.sun_path, path_.constData(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(server_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(server_, 4), 0);
    platform::trace::reset();
    thread_ = std::thread([this] { run(); });
  }
  ~TraceListener() {
    // run() checks stop_ only between polls, so the join waits up to one 20 ms timeout.
    stop_ = true;
    thread_.join();
    ::close(server_);
    ::unlink(path_.constData());
    platform::trace::reset();
  }
  QStringList Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void run() {
    std::vector<int> clients;
    platform::trace::Decoder decoder;
    while (!stop_) {
      std::vector<pollfd> fds{{server_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) clients.push_back(::accept(server_, nullptr, nullptr));
      for (size_t i = 1; i < fds.size(); ++i) {
        // POLLHUP counts too: a client that hung up reads 0 here and is closed and dropped.
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char chunk[4096];
        const ssize_t n = ::read(fds[i].fd, chunk, sizeof(chunk));
        if (n <= 0) {
          ::close(fds[i].fd);
          std::erase(clients, fds[i].fd);
          continue;
        }
        decoder.feed(QByteArray(chunk, int(n)));
        QByteArray name, text;
        while (decoder.next(&name, &text)) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            if (name == platform::trace::kSend) lines_.append(QString::fromLatin1(text));
          }
          // Every decoded message gets an answer, not only kSend ones.
          const char ack = platform::trace::kAck;
          (void)::write(fds[i].fd, &ack, 1);
        }
      }
    }
    for (int c : clients) ::close(c);
  }

  QByteArray path_;
  int server_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  QStringList lines_;
};

}  // namespace mp3fixture
