#!/usr/bin/env bash
# A throw-away Slurm cluster on this machine: its own munged, one slurmctld and
# two slurmd "nodes", every address on 127.0.0.1, all state in one short folder.
#   local-cluster.sh install          the packages (Debian, no recommends)
#   local-cluster.sh start DIR [CPUS_C1 CPUS_C2]
#   local-cluster.sh stop DIR
# After start, DIR/slurm.conf is the cluster's configuration: export
# SLURM_CONF=DIR/slurm.conf for the client commands.
set -euo pipefail

packages=(slurmctld slurmd slurm-client munge)

install_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get -o DPkg::Lock::Timeout=300 update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y \
        --no-install-recommends "${missing[@]}"
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() {  # seconds, description, command...
    local tries=$(($1 * 10)) what=$2
    shift 2
    for ((k = 0; k < tries; ++k)); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    echo "local-cluster: $what did not come up; see the logs in $dir/log" >&2
    return 1
}

# A munged of the cluster's own, on a socket in its folder: clusters started side
# by side (two test runs on one machine) never share or stop each other's.
start_munge() {
    local m=$dir/munge
    mkdir -p "$m"
    # Clients reach the socket through its folder.
    chmod 0755 "$dir" "$m"
    mungekey --create --keyfile="$m/munge.key" >/dev/null 2>&1 ||
        { head -c 1024 /dev/urandom >"$m/munge.key" && chmod 0600 "$m/munge.key"; }
    # As root it needs --force; its files are root's own, in the cluster's folder.
    munged --force --socket="$m/socket" --key-file="$m/munge.key" --pid-file="$m/munged.pid" \
        --seed-file="$m/seed" --log-file="$dir/log/munged.log" </dev/null >/dev/null 2>&1
    wait_for 10 munged sh -c "munge -S '$m/socket' -n | unmunge -S '$m/socket'"
}

start() {
    dir=$1
    local cpus1=${2:-2} cpus2=${3:-2}
    # slurmstepd's sockets live under the spool folder and their paths are
    # limited to 108 bytes.
    if [ ${#dir} -gt 40 ]; then
        echo "local-cluster: $dir is too long a path for the spool sockets" >&2
        return 2
    fi
    mkdir -p "$dir"/{state,spool,log}
    start_munge
    local host
    host=$(hostname -s)
    local ctld p1 p2
    ctld=$(free_port)
    p1=$(free_port)
    p2=$(free_port)
    cat >"$dir/slurm.conf" <<CONF
ClusterName=selvane-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobcomp.txt
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
SlurmdParameters=config_overrides
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
MinJobAge=3600
KillWait=10
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd-%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd-%n.log
NodeName=c1 NodeHostname=$host NodeAddr=127.0.0.1 Port=$p1 CPUs=$cpus1 RealMemory=1000 State=UNKNOWN
NodeName=c2 NodeHostname=$host NodeAddr=127.0.0.1 Port=$p2 CPUs=$cpus2 RealMemory=1000 State=UNKNOWN
PartitionName=local Nodes=c1,c2 Default=YES MaxTime=INFINITE State=UP
CONF
    export SLURM_CONF=$dir/slurm.conf
    slurmctld -f "$SLURM_CONF" -c </dev/null >"$dir/log/slurmctld.out" 2>&1
    wait_for 20 slurmctld sh -c 'scontrol ping | grep -q UP'
    for node in c1 c2; do
        slurmd -f "$SLURM_CONF" -N "$node" </dev/null >"$dir/log/slurmd-$node.out" 2>&1
    done
    wait_for 30 "the two nodes" sh -c '[ "$(sinfo -h -N -t idle -o %N | sort -u | wc -l)" -eq 2 ]'
    echo "local-cluster: up in $dir (nodes c1 with $cpus1 CPUs and c2 with $cpus2)"
}

stop() {
    dir=$1
    export SLURM_CONF=$dir/slurm.conf
    [ -f "$SLURM_CONF" ] || return 0
    scancel --quiet --user="$(id -un)" 2>/dev/null || true
    # Let cancelled tasks finish before the daemons go, so no job step outlives them.
    for ((k = 0; k < 200; ++k)); do
        [ -z "$(squeue -h 2>/dev/null)" ] && break
        sleep 0.1
    done
    scontrol shutdown >/dev/null 2>&1 || true
    # Only the daemons this cluster started, by their own pid files.
    local pidfile pid
    for pidfile in "$dir"/slurmd-c1.pid "$dir"/slurmd-c2.pid "$dir"/slurmctld.pid "$dir"/munge/munged.pid; do
        # A daemon that is shutting down removes its own file.
        pid=$(cat "$pidfile" 2>/dev/null) || continue
        for ((k = 0; k < 50; ++k)); do
            kill -0 "$pid" 2>/dev/null || break
            [ "$k" -eq 20 ] && kill "$pid" 2>/dev/null
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$pidfile"
    done
    # A job step still waiting to report to its stopped node: ours by the
    # configuration it was started with, which names this cluster's folder.
    local proc
    for proc in /proc/[0-9]*; do
        [ "$(cat "$proc/comm" 2>/dev/null)" = slurmstepd ] || continue
        tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qxF "SLURM_CONF=$SLURM_CONF" || continue
        kill -9 "${proc#/proc/}" 2>/dev/null || true
    done
}

case "${1:-}" in
    install) install_packages ;;
    start) shift; start "$@" ;;
    stop) shift; stop "$@" ;;
    *) echo "usage: local-cluster.sh install | start DIR [CPUS_C1 CPUS_C2] | stop DIR" >&2; exit 2 ;;
esac
