#pragma once

// Ed25519 key material of the SSH session: configured key normalization, the
// service's own key and its public key text.
#include "tunnel_service/engines/session_keys/base64_strict.h"
#include "tunnel_service/engines/session_keys/own_session_key.h"
#include "tunnel_service/engines/session_keys/private_key_normalizer.h"
#include "tunnel_service/engines/session_keys/session_key_material.h"
