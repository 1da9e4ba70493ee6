"""The demo's deployment: three sample products with logos and texts, and one extra offer."""

from lab.deployment import EXTRA, FIXED, OPTIONAL, Deployment, sample_package
from lab.scripted_http import Reply

from . import artwork

SEEDING_SECONDS = 180
PAYLOAD = 1536 * 1024
BLUE, GREEN = ("#4a9bf0", "#1c5fb4"), ("#4cc47a", "#1f8a4c")
AMBER, VIOLET = ("#ffb74a", "#e07b12"), ("#9b7bf0", "#5e3fc0")

PRODUCTS = [
    ("Console", FIXED, "console", BLUE, {
        "Name": "Orvane控制中心",
        "Introduction": "集中管理全网终端",
        "Description1": "控制中心让您在一处查看全网终端的安全状况，统一下发策略和任务。",
        "Description2": "安装包同时取自服务器和其他正在安装的电脑，人越多，下载越快。",
    }),
    ("Endpoint", FIXED, "shield", GREEN, {
        "Name": "Orvane终端",
        "Introduction": "守护这台电脑",
        "Description1": "终端实时防护这台电脑，并向控制中心报告它的安全状况。",
        "AutoRun": 0,
    }),
    ("Patches", OPTIONAL, "parcel", AMBER, {
        "Name": "补丁管理",
        "Introduction": "自动修复系统漏洞",
        "Description1": "补丁只需下载一次，就能分发给全网的电脑。",
        "Checked": 1,
        "AutoRun": 0,
    }),
    ("Browser", EXTRA, "globe", VIOLET, {
        "Name": "Nuv浏览器",
        "Description1": "浏览器在打开网页之前先检查它是否安全。",
        "Checked": 1,
        "AutoRun": 0,
    }),
]


def _color_value(color):
    """A colour of the form #rrggbb as setup.ini writes it."""
    return f"0x{bytes.fromhex(color[1:])[::-1].hex()}"


def showcase(lab, rate=None):
    """`rate` limits each connection to a package, in bytes per second, so that there is progress to watch."""
    deployment = Deployment(
        lab,
        Title="Orvane企业版安装程序|BIGBOLD|0xFFFFFF",
        TitleBkColor=_color_value(artwork.BANNER_COLOR),
        Logo="banner.bmp",
        Company="Nuv",
        MainWindowSize="520,418",
        Margin="10,4,10,12",
        GermTime=SEEDING_SECONDS,
        From="demo",
        PRLogo=f"Browser-big.bmp|{artwork.KEY_COLOR}",
        Caption="再装一个浏览器？",
        BoldDes1="Nuv浏览器",
        BoldDes2="为企业而设的安全浏览器",
        Descrip1="拦截钓鱼网站和恶意下载",
        Descrip2="由控制中心统一设置",
        CheckBoxName="同时安装Nuv浏览器",
    )
    deployment.files["banner.bmp"] = artwork.banner()
    deployment.set_page(
        "SelectProduct",
        FixedProductText=f"本机即将安装以下安全组件|NORMALBOLD|{_color_value(artwork.BANNER_COLOR)}",
        OptionalProductText=f"其它可选组件|NORMALBOLD|{_color_value(artwork.BANNER_COLOR)}",
    )
    for page in "Selectdetailpath", "SelectTGPage", "Install":
        deployment.set_page(page, ShowCancelButton=1)

    for section, listed, symbol, colors, keys in PRODUCTS:
        logos = {}
        for key, file, size in ("SmallLogo", f"{section}-small.bmp", 16), ("BigLogo", f"{section}-big.bmp", 96):
            deployment.files[file] = artwork.tile(symbol, *colors, size)
            logos[key] = f"{file}|{artwork.KEY_COLOR}"
        content = sample_package(section, payload=PAYLOAD)
        product = deployment.add_product(section, listed, content, **logos, **keys)
        deployment.server.routes[product.path] = Reply(content, rate=rate)
    return deployment
