"""The credentials dialog, on a real screen."""

from lab import wait_until
from lab.display import Display
from lab.engine import LOG_DEBUG, PROXY_CANCELLED, Engine
from lab.proxies import PASSWORD, USER, Dante, Squid, cut_off, stored_credentials, use_custom_proxy, use_ie_settings
from lab.torrent import MetaServer


def dialog_windows(display, proxy):
    search = f"xdotool search --onlyvisible --name 连接到{proxy.host.address} || true"
    return display.host.run("sh", "-c", search, env=display.environment).split()


def focus_dialog(display, proxy):
    (window,) = wait_until(lambda: dialog_windows(display, proxy), "the dialog")
    display.xdotool("windowactivate", "--sync", window)


def log_in(display, proxy, password):
    focus_dialog(display, proxy)
    display.type(USER)
    display.press("Tab")
    display.type(password)
    # The next dialog would look the same, so the proxy gives no cause for one until this one is gone.
    proxy.host.filter(f"tcp dport {proxy.port} drop")
    display.press("Return")
    wait_until(lambda: not dialog_windows(display, proxy), "the dialog to close")
    proxy.host.clear_filters()


def test_the_right_password_finishes_the_download_and_is_remembered(lab, site):
    meta = MetaServer(lab, site.package)
    cut_off(site.client, meta.host)
    squid = Squid(site.proxy_host, auth=["basic"])
    display = Display(site.client)
    use_ie_settings(site.client, proxy=squid.address)
    engine = Engine(site.client, log_level=LOG_DEBUG)
    task = site.start_download(engine, file_id=site.package.file_id)

    log_in(display, squid, "wrongword")
    log_in(display, squid, PASSWORD)
    assert task.result() == site.package.content
    # Once with no credentials and once with the wrong ones; never again while the user types.
    assert sum(request.url.endswith(".trt") and request.status == 407 for request in squid.requests()) <= 2
    assert PASSWORD not in engine.log() and "wrongword" not in engine.log()
    engine.close()

    site.check_download(Engine(site.client))


def test_cancel_ends_the_task(site):
    dante = Dante(site.proxy_host, password=True)
    display = Display(site.client)
    use_custom_proxy(site.client, dante, stored_credentials(site.client, password="outdated"))
    task = site.start_download(Engine(site.client))
    focus_dialog(display, dante)
    display.press("Escape")
    assert task.wait().status == PROXY_CANCELLED
