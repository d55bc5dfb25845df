#pragma once

// Everything the service uses to carry one tunnel configuration from the pipe
// to the engines.
#include "tunnel_service/config/comma_list.h"
#include "tunnel_service/config/config_fields.h"
#include "tunnel_service/config/ipv4.h"
#include "tunnel_service/config/network_settings.h"
#include "tunnel_service/config/online_tunnel_config.h"
#include "tunnel_service/config/secret_memory.h"
#include "tunnel_service/config/wireguard_config_fingerprint.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"
