/*
 * Names the entries of the key-value store in one place, so that code writing a value and code
 * reading it use the same string. The strings are what the store file contains: changing one
 * leaves a value saved under the old name unread. Constants ending in Prefix are only the
 * beginning of a key. The two token names are the exception, since KeyValueStore::set() refuses
 * them through isTokenKey().
 */
#pragma once

#include <QString>

// Every key and key prefix the application keeps in its key-value store.
namespace app::storage_keys {

// Sign-in tokens: names in the protected store, never keys of the plain file.
inline const QString kAccessToken = QStringLiteral("accessToken");
// withoutTokenValues() puts both token names unescaped into a regular expression, so they must
// hold no characters that are special in a pattern. A further token name has to be added there as
// well as in isTokenKey().
inline const QString kRefreshToken = QStringLiteral("refreshToken");
// Compares the whole key and its case: "accessToken" matches, "accesstoken" and "accessToken2" do
// not.
inline bool isTokenKey(const QString& key) { return key == kAccessToken || key == kRefreshToken; }

inline const QString kUserName = QStringLiteral("user_name");
inline const QString kLastLoginMethod = QStringLiteral("last_login_method");
inline const QString kLastLoginAccount = QStringLiteral("last_login_account");
inline const QString kLastLoginAccountId = QStringLiteral("last_login_account_id");
inline const QString kLastLoginAccountType = QStringLiteral("last_login_account_type");
inline const QString kLastLoginPhoneCountryCode = QStringLiteral("last_login_phone_country_code");
inline const QString kLastLoginPhoneIsoCode = QStringLiteral("last_login_phone_iso_code");
inline const QString kLastPasskeyCredentialId = QStringLiteral("last_passkey_credential_id");
inline const QString kLastLoginLocalPasskeyCredentials = QStringLiteral("last_login_local_passkey_credentials");
inline const QString kLastLoginHasPasskey = QStringLiteral("last_login_has_passkey");
inline const QString kRememberLoginAccount = QStringLiteral("remember_login_account");
inline const QString kPendingMfaGate = QStringLiteral("pending_mfa_gate");
inline const QString kSelectedNetwork = QStringLiteral("selected_network");
inline const QString kSelectedNetworkName = QStringLiteral("selected_network_name");
inline const QString kSelectedNetworkUserGroup = QStringLiteral("selected_network_user_group");
inline const QString kSelectedServer = QStringLiteral("selected_server");
inline const QString kSelectedServerName = QStringLiteral("selected_server_name");
inline const QString kSelectedServerAutoSelect = QStringLiteral("selected_server_auto_select");
inline const QString kConnectedNodeNameCache = QStringLiteral("connected_node_name_cache");
// This string and the next two are in camel case, unlike their neighbours. Lookups are
// case-sensitive, so the spelling has to stay.
inline const QString kGrpcPubKey = QStringLiteral("grpcPubKey");
inline const QString kDeviceSerialNumber = QStringLiteral("deviceSerialNumberKey");
inline const QString kDeviceId = QStringLiteral("deviceIdKey");
inline const QString kVersionIgnoreTimestamp = QStringLiteral("version_ignore_timestamp");
// The separator is part of each prefix and differs between them: a dot here, an underscore or a
// colon in others.
inline const QString kZeroLogEnabledPrefix = QStringLiteral("zero_log_enabled.");
inline const QString kLoggingAccountConfirmed = QStringLiteral("logging_account_confirmed");
inline const QString kSelectedLanguage = QStringLiteral("selected_language");
inline const QString kPrivacyPolicyAccepted = QStringLiteral("privacy_policy_accepted");
inline const QString kFeedbackDeviceInfoSnapshot = QStringLiteral("feedback_device_info_snapshot");
inline const QString kLoginMethodsCachePrefix = QStringLiteral("login_methods_cache_");
// Holds a JSON object, the record's members plus "captured_at", and is removed when the record has
// expired.
inline const QString kRegistrationAttribution = QStringLiteral("registration_attribution");
// Holds a plain text and is kept apart from the record, so it outlives the record's expiry.
inline const QString kRegistrationCurrentPlatform = QStringLiteral("registration_current_platform");
inline const QString kLastConnection = QStringLiteral("last_connection");
inline const QString kManagerConnectionHistory = QStringLiteral("manager_connection_history");
inline const QString kUseTlsPrefix = QStringLiteral("use_tls_");
inline const QString kManagerIpsPrefix = QStringLiteral("manager_ips_");
inline const QString kConnectionDetailsSnapshot = QStringLiteral("connection_details_snapshot");
// The "v1" is part of the stored key, so entries under another version would not be found with
// this prefix.
inline const QString kEventNoticePrefix = QStringLiteral("event_notice.v1:");
inline const QString kWhitelistRules = QStringLiteral("whitelist_rules");

}  // namespace app::storage_keys
