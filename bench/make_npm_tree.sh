#!/usr/bin/env bash
# Builds a tree of 21 JavaScript projects, each a real `npm install` of popular packages from
# the npm registry (about 300,000 files in all): the tree the cold-scan figures are taken on.
# Install scripts are not run (nothing is built or downloaded besides the packages). The
# packages are kept in an npm cache beside the tree, so a second build needs no network.
#
#   bash bench/make_npm_tree.sh ROOT [CACHE]     (CACHE defaults to ROOT.npm-cache)
#
# A project whose install fails is left out with a message; the script fails only when none
# could be installed.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || "$1" == -h || "$1" == --help ]]; then
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
root=$1
cache=${2:-${root%/}.npm-cache}
command -v npm >/dev/null || { echo "make_npm_tree.sh: npm is missing (Debian package npm)" >&2; exit 1; }
if [[ -d "$root" && -n "$(ls -A "$root")" ]]; then
    echo "make_npm_tree.sh: $root is not empty; remove it first" >&2
    exit 1
fi
mkdir -p "$root" "$cache"

# name|group|dependencies (the usual stacks of front-end, back-end and tooling projects)
projects=(
    "shop-frontend|work|react react-dom react-scripts"
    "marketing-site|work|next react react-dom typescript eslint eslint-config-next"
    "admin-panel|work|vue vue-router pinia vite @vitejs/plugin-vue typescript vue-tsc"
    "dashboard|clients/acme|@angular/cli @angular/core @angular/common @angular/router @angular/forms @angular/platform-browser rxjs zone.js typescript"
    "blog|personal|svelte @sveltejs/kit @sveltejs/adapter-auto vite"
    "api-server|work|express mongoose jsonwebtoken bcryptjs cors dotenv nodemon jest supertest"
    "orders-service|clients/acme|@nestjs/core @nestjs/common @nestjs/platform-express @nestjs/cli reflect-metadata rxjs typescript jest ts-jest"
    "legacy-bundle|archive/2021|webpack webpack-cli webpack-dev-server babel-loader @babel/core @babel/preset-env @babel/preset-react css-loader style-loader html-webpack-plugin"
    "ui-kit|oss|typescript eslint prettier @typescript-eslint/parser @typescript-eslint/eslint-plugin vitest @vitest/coverage-v8"
    "desktop-app|personal|electron electron-builder"
    "cloud-tools|clients/globex|aws-sdk @aws-sdk/client-s3 @aws-sdk/client-dynamodb serverless"
    "test-harness|oss|jest ts-jest @types/jest typescript @testing-library/react @testing-library/jest-dom jest-environment-jsdom"
    "utils|oss|lodash moment axios rxjs date-fns uuid chalk commander yargs"
    "material-app|clients/globex|@mui/material @mui/icons-material @emotion/react @emotion/styled react react-dom"
    "3d-viewer|personal|three @react-three/fiber @react-three/drei react react-dom"
    "scraper|archive/2021|puppeteer cheerio got p-limit"
    "landing|work|tailwindcss postcss autoprefixer vite"
    "cli-tool|oss|@babel/cli @babel/core @babel/preset-typescript rollup @rollup/plugin-node-resolve @rollup/plugin-commonjs"
    "mobile-web|clients/acme|firebase firebase-tools"
    "docs-site|oss|@docusaurus/core @docusaurus/preset-classic react react-dom"
    "graphql-api|work|@apollo/server graphql prisma @prisma/client typeorm pg"
)

ok=0
for entry in "${projects[@]}"; do
    IFS='|' read -r name group deps <<<"$entry"
    dir="$root/$group/$name"
    mkdir -p "$dir/src"
    printf '{\n  "name": "%s",\n  "version": "1.0.0",\n  "private": true\n}\n' "$name" >"$dir/package.json"
    printf 'console.log("%s")\n' "$name" >"$dir/src/index.js"
    echo "installing $name: $deps" >&2
    # shellcheck disable=SC2086
    if (cd "$dir" && npm install --ignore-scripts --no-audit --no-fund --loglevel=error \
            --legacy-peer-deps --cache "$cache" $deps >/dev/null); then
        ok=$((ok + 1))
    else
        echo "make_npm_tree.sh: the install of $name failed; left out" >&2
        rm -rf "$dir"
    fi
done
[[ $ok -gt 0 ]] || { echo "make_npm_tree.sh: no project could be installed" >&2; exit 1; }
files=$(find "$root" -type f | wc -l)
echo "$ok projects, $files files, under $root"
