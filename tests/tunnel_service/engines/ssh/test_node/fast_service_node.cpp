// A compiled test service node for throughput measurements: the same
// "tun-l3-v2" service as service_node.py (one client key, the user
// "yarv-client", framed IPv4 packets to and from a TUN device), plus the plain
// bulk channel modes, without the interpreter's cost per SSH message.
// Prints "ready port=<port> hostkey=ssh-ed25519 <base64>" once listening.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Takes the arguments two at a time as name and value. A repeated name keeps its last value, and a
// name left alone at the end is ignored: "--mode bulk-sink --tun" yields just --mode.
std::map<std::string, std::string> parseArgs(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  return args;
}

// Returns a descriptor that holds the TUN link, or -1 with nothing left open. IFF_NO_PI makes
// every read and write one bare IP packet, which pumpTunnel relies on when it tests the first byte
// for the IP version.
int openTun(const std::string& name) {
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq req{};
  req.ifr_flags = IFF_TUN | IFF_NO_PI;
  // The zeroed struct and the limit of IFNAMSIZ - 1 keep a terminating zero in place, so a longer
  // name is cut to 15 characters.
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &req) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Answers messages until the client has logged in, or returns false once the session yields no
// more of them. The done flag delays the return so that the message is freed on that path too.
bool authenticate(ssh_session session, const std::string& clientKey) {
  for (;;) {
    ssh_message msg = ssh_message_get(session);
    if (!msg) return false;
    bool done = false;
    if (ssh_message_type(msg) == SSH_REQUEST_AUTH && ssh_message_subtype(msg) == SSH_AUTH_METHOD_PUBLICKEY) {
      char* b64 = nullptr;
      ssh_key key = ssh_message_auth_pubkey(msg);
      std::string offered;
      if (key && ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK) {
        // The comparison is on the text "type base64", so clientKey must have that form exactly,
        // with one space and no trailing comment.
        offered = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
        ssh_string_free_char(b64);
      }
      const bool allowed = offered == clientKey && std::string(ssh_message_auth_user(msg)) == "yarv-client";
      const auto state = ssh_message_auth_publickey_state(msg);
      // A public key login takes two rounds. A key offered without a signature is only told that
      // it would do; the login succeeds on the second request, whose signature libssh has found
      // valid.
      if (allowed && state == SSH_PUBLICKEY_STATE_NONE) {
        ssh_message_auth_reply_pk_ok_simple(msg);
      } else if (allowed && state == SSH_PUBLICKEY_STATE_VALID) {
        ssh_message_auth_reply_success(msg, 0);
        done = true;
      } else {
        // The methods must be set before the default reply, because the refusal carries them to
        // the client as what it may still try.
        ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_PUBLICKEY);
        ssh_message_reply_default(msg);
      }
    } else if (ssh_message_type(msg) == SSH_REQUEST_AUTH) {
      ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_PUBLICKEY);
      ssh_message_reply_default(msg);
    } else {
      ssh_message_reply_default(msg);
    }
    ssh_message_free(msg);
    if (done) return true;
  }
}

// Takes the first channel the client opens, whatever its type, and gives other messages the
// default reply. Null means that the session ended first.
ssh_channel acceptChannel(ssh_session session) {
  for (;;) {
    ssh_message msg = ssh_message_get(session);
    if (!msg) return nullptr;
    ssh_channel channel = nullptr;
    if (ssh_message_type(msg) == SSH_REQUEST_CHANNEL_OPEN) channel = ssh_message_channel_request_open_reply_accept(msg);
    else ssh_message_reply_default(msg);
    ssh_message_free(msg);
    if (channel) return channel;
  }
}

// Frames both ways between the channel and the TUN device until the channel ends.
void pumpTunnel(ssh_session session, ssh_channel channel, int tun) {
  // The TUN reads below go on until nothing is queued. On a blocking descriptor the last one would
  // hang and leave the channel unserved.
  fcntl(tun, F_SETFL, fcntl(tun, F_GETFL) | O_NONBLOCK);
  std::vector<std::uint8_t> inbound, readBuf(65536), packet(65536), out;
  for (;;) {
    pollfd fds[2] = {{ssh_get_fd(session), POLLIN, 0}, {tun, POLLIN, 0}};
    // Data that libssh has already taken off the socket does not wake poll, so the loop sleeps
    // only when the channel has nothing buffered, and for at most 50 ms.
    if (ssh_channel_poll(channel, 0) == 0) poll(fds, 2, 50);
    for (;;) {
      int n = ssh_channel_read_nonblocking(channel, readBuf.data(), std::uint32_t(readBuf.size()), 0);
      // SSH_EOF is negative too: a client that closed its channel ends the session,
      // else the loop spins and the next client is never accepted.
      if (n < 0 || (n == 0 && ssh_channel_is_eof(channel))) return;
      if (n == 0) break;
      inbound.insert(inbound.end(), readBuf.begin(), readBuf.begin() + n);
    }
    std::size_t pos = 0;
    // A frame is a big-endian two-byte length and then the packet: 0x05 0xDC announces 1500 bytes,
    // so 1502 must be there. An incomplete frame stays in inbound for a later round.
    while (inbound.size() - pos >= 2) {
      std::size_t length = (std::size_t(inbound[pos]) << 8) | inbound[pos + 1];
      if (inbound.size() - pos < length + 2) break;
      [[maybe_unused]] auto w = write(tun, inbound.data() + pos + 2, length);
      pos += length + 2;
    }
    inbound.erase(inbound.begin(), inbound.begin() + std::ptrdiff_t(pos));
    out.clear();
    // The limit ends a batch so that a busy TUN device cannot keep the loop from the channel. It
    // is tested before a read, so the last packet may exceed it.
    while (out.size() < 30000) {
      ssize_t n = read(tun, packet.data(), packet.size());
      if (n <= 0) break;
      // The high four bits hold the IP version: 0x45 gives 4 and is framed, 0x60 gives 6 and is
      // skipped.
      if ((packet[0] >> 4) != 4) continue;
      out.push_back(std::uint8_t(n >> 8));
      out.push_back(std::uint8_t(n));
      out.insert(out.end(), packet.begin(), packet.begin() + n);
    }
    if (!out.empty() && ssh_channel_write(channel, out.data(), std::uint32_t(out.size())) == SSH_ERROR) return;
  }
}

}  // namespace

// Sets up the TUN link, the host key and the listener in that order, then serves one client at a
// time. The exit code names the step that failed: 2 for the TUN link, 3 for the key, 4 for
// listening.
int main(int argc, char** argv) {
  auto args = parseArgs(argc, argv);
  const std::string mode = args.count("--mode") ? args["--mode"] : "normal";
  int tun = -1;
  if (args.count("--tun")) {
    tun = openTun(args["--tun"]);
    if (tun < 0) return 2;
    if (args.count("--tun-address"))
      std::system(("ip addr add " + args["--tun-address"] + " dev " + args["--tun"]).c_str());
    std::system(("ip link set " + args["--tun"] + " up").c_str());
  }

  ssh_init();
  ssh_key hostKey = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &hostKey) != SSH_OK) return 3;
  char* hostB64 = nullptr;
  ssh_pki_export_pubkey_base64(hostKey, &hostB64);

  ssh_bind bind = ssh_bind_new();
  const std::string listen = args.count("--listen") ? args["--listen"] : "0.0.0.0";
  // Port 0 lets the kernel pick a free port, which getsockname reads back for the ready line.
  unsigned port = 0;
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, listen.c_str());
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, hostKey);
  if (ssh_bind_listen(bind) != SSH_OK) return 4;
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(ssh_bind_get_fd(bind), reinterpret_cast<sockaddr*>(&bound), &len);
  std::printf("ready port=%u hostkey=ssh-ed25519 %s\n", unsigned(ntohs(bound.sin_port)), hostB64);
  // Standard output is buffered when it is a pipe, and main does not return after this, so without
  // the flush a waiting parent might not see the line.
  std::fflush(stdout);

  const long long bulkBytes = args.count("--bulk-bytes") ? std::atoll(args["--bulk-bytes"].c_str()) : 0;
  const int bulkChunk = args.count("--bulk-chunk") ? std::atoi(args["--bulk-chunk"].c_str()) : 32768;
  const std::string clientKey = args.count("--client-key") ? args["--client-key"] : "";
  for (;;) {
    ssh_session session = ssh_new();
    if (ssh_bind_accept(bind, session) != SSH_OK) {
      ssh_free(session);
      continue;
    }
    int one = 1;
    // Sends small packets at once instead of letting the kernel hold them back to merge them.
    setsockopt(ssh_get_fd(session), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (ssh_handle_key_exchange(session) == SSH_OK && authenticate(session, clientKey)) {
      if (ssh_channel channel = acceptChannel(session)) {
        // The buffer must hold at least bulkChunk bytes, since the source mode writes up to that
        // many from its start.
        std::vector<char> buf(std::size_t(std::max(bulkChunk, 65536)), 0x55);
        if (mode == "bulk-sink") {
          while (ssh_channel_read(channel, buf.data(), std::uint32_t(buf.size()), 0) > 0) {
          }
        } else if (mode == "bulk-source") {
          for (long long left = bulkBytes; left > 0;) {
            // The last chunk is cut to what is left: 100000 bytes at the default chunk size go out
            // as three times 32768 and then 1696.
            const int n = int(std::min<long long>(left, bulkChunk));
            if (ssh_channel_write(channel, buf.data(), std::uint32_t(n)) == SSH_ERROR) break;
            left -= n;
          }
          ssh_channel_send_eof(channel);
        } else if (tun >= 0) {
          pumpTunnel(session, channel, tun);
        }
        ssh_channel_close(channel);
        ssh_channel_free(channel);
      }
    }
    ssh_disconnect(session);
    ssh_free(session);
  }
}
