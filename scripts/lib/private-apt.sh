# Moves into a scratch folder with an apt of its own, fed from ./sources, so that the machine's configuration stays as
# it is. A failing script shows the end of ./log.

work=$(mktemp -d)
trap 'status=$?; ((status == 0)) || tail -n 30 "$work/log" >&2; rm -rf "$work"' EXIT
cd "$work"
mkdir -p sources lists/partial
touch log

private_apt() {
  apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/sources" \
    -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work" -o APT::Sandbox::User="$(id -un)" "$@"
}
