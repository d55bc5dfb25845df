# What a run of scripts/run-client.sh may change on the machine, for a comparison
# before and after it. Sourced by the run_client tests.
snapshot() {
  {
    echo "# routes"
    ip -4 route show table all
    ip -6 route show table all
    echo "# addresses"
    ip -o addr show | awk '{$1=""; print}' | sed 's/ valid_lft.*//'
    echo "# links"
    ip -o link show | awk '{print $2}'
    echo "# namespaces"
    ip netns list 2>/dev/null
    echo "# resolver"
    if [ -L /etc/resolv.conf ]; then readlink /etc/resolv.conf; fi
    sha256sum /etc/resolv.conf 2>/dev/null || echo "no /etc/resolv.conf"
    echo "# demo files"
    ls -d /run/orbelan-demo /run/orbelan /var/run/wireguard/orbdemo-wg.sock 2>/dev/null
  } | grep -v 'orbt-' | sort
  # (Names from testsupport::uniqueName belong to other test programs; under ctest
  # this test runs alone, on a shared machine they may come and go meanwhile.)
}
