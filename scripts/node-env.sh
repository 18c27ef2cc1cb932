# Sourced by the build and test scripts: puts the Node.js pinned in tools/node first on PATH.
#
# The page's toolchain needs a newer Node.js than some distributions carry (Debian 12 has
# 18.20). The pinned one comes from the npm registry as a package that ships the binary
# (node-linux-<arch>), checked against tools/node/package-lock.json and installed into
# tools/node/node_modules by whatever npm the system has. The system's own node is left
# alone; npm itself then runs on the pinned node.
#
# After sourcing: PATH starts with the pinned node's folder, and SWEEPWELL_NODE_VERSION holds
# its version (the page's installed packages depend on it: see node_modules_stamp).

sweepwell_node_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tools/node" && pwd)

sweepwell_node_bin() {
  local arch
  case "$(uname -m)" in
    x86_64 | amd64) arch=x64 ;;
    aarch64 | arm64) arch=arm64 ;;
    *) return 1 ;;
  esac
  local bin="$sweepwell_node_dir/node_modules/node-linux-$arch/bin"
  [ -x "$bin/node" ] && echo "$bin"
}

sweepwell_node_setup() {
  command -v npm >/dev/null || { echo "npm is missing (scripts/deps.sh installs it)" >&2; return 1; }
  if ! cmp -s "$sweepwell_node_dir/package-lock.json" "$sweepwell_node_dir/node_modules/.sweepwell-lock" ||
    ! sweepwell_node_bin >/dev/null; then
    echo "Installing the pinned Node.js into tools/node"
    (cd "$sweepwell_node_dir" && npm ci --no-audit --no-fund --ignore-scripts) || return 1
    cp "$sweepwell_node_dir/package-lock.json" "$sweepwell_node_dir/node_modules/.sweepwell-lock"
  fi
  local bin
  if bin=$(sweepwell_node_bin); then
    case ":$PATH:" in *":$bin:"*) ;; *) export PATH="$bin:$PATH" ;; esac
  else
    # No package for this processor: a recent enough system node will do.
    echo "no pinned Node.js for $(uname -m); using $(command -v node)" >&2
  fi
  SWEEPWELL_NODE_VERSION=$(node --version) || return 1
  export SWEEPWELL_NODE_VERSION
}

# What a folder's installed packages were made from: its lock file and the Node.js version
# (an optional native binding is picked per Node.js and platform at install time).
node_modules_stamp() {
  cat "$1/package-lock.json"
  echo "node $SWEEPWELL_NODE_VERSION $(uname -m)"
}

# Runs `npm ci` in folder $1 unless its node_modules were installed from the same lock with
# the same Node.js.
npm_ci_if_changed() {
  local dir=$1 stamp="$1/node_modules/.sweepwell-lock"
  if [ ! -d "$dir/node_modules" ] || ! node_modules_stamp "$dir" | cmp -s - "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund) || return 1
    node_modules_stamp "$dir" >"$stamp"
  fi
}
