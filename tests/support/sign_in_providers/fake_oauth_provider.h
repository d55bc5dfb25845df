// A stand-in for Google's and Apple's web sign-in on 127.0.0.1, on its own thread:
//  - GET  /google/auth   checks client id, loopback redirect, scopes, state and the
//                        S256 challenge, then redirects to the loopback with a code;
//  - POST /google/token  checks the code, the verifier and the client, answers an
//                        unsigned id token;
//  - GET  /apple/auth/authorize  checks the query, answers the form Apple would post;
//  - POST /apple/redirect        the maker's redirect page: posts the form on to
//                        127.0.0.1 at the port named in the state.
// Every check that fails is kept in violations().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// header.payload. with {"alg":"none"}.
std::string unsignedJwt(const std::string& payloadJson);

class FakeOAuthProvider {
 public:
  enum class GoogleAnswer { code, accessDenied, noCode, wrongState, silent };
  enum class TokenAnswer { idToken, serverError, noIdToken, noEmail };
  enum class AppleAnswer { tokenAndCode, codeOnly, foreignNonce, wrongStateFirst, nothing };

  FakeOAuthProvider();
  ~FakeOAuthProvider();
  bool start();
  void stop();
  int port() const { return port_; }
  std::string base() const;  // "http://127.0.0.1:<port>"

  // Google's settings as the client must send them.
  std::string clientId = "123456-test.apps.example";
  std::string clientSecret = "test-secret-value";
  std::string email = "grace@example.com";
  std::string sub = "google-sub-1";
  GoogleAnswer googleAnswer = GoogleAnswer::code;
  TokenAnswer tokenAnswer = TokenAnswer::idToken;

  std::string appleClientId = "com.orbelan.web";
  AppleAnswer appleAnswer = AppleAnswer::tokenAndCode;

  // Called on the provider's thread with each id token before it is handed out.
  std::function<void(const std::string&)> onGoogleIdToken;
  std::function<void(const std::string&)> onAppleIdToken;

  // What was issued and seen.
  std::string lastIdToken() const;
  std::string lastAppleIdToken() const;
  std::vector<std::string> violations() const;
  int tokenRequests() const;
  // Status the loopback gave the redirect page's forward (Apple), in order.
  std::vector<int> forwardStatuses() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace testsupport
