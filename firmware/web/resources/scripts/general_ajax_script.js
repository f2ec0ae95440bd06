/* Script library of every page of the configuration site.
   The pages talk to the module only through do_ajax: a GET of a page
   generator whose reply is put into an element and whose scripts are run. */

/* sessionStorage items: the login (kept by the login reply) and the
   variant's logo and device name (kept by the login page). */
var LOGIN_USER_ITEM = "userid";
var LOGIN_TOKEN_ITEM = "login_token";
var AJAX_TIMEOUT_MS = 30000;

function insert_and_eval(elemid, content) {
  var elem = document.getElementById(elemid);
  if (!elem) return;
  elem.innerHTML = content;
  /* Scripts put in through innerHTML do not run by themselves. Take their
     texts first: a script may change the element it stands in. */
  var scripts = elem.getElementsByTagName("script");
  var texts = [];
  for (var i = 0; i < scripts.length; i++) {
    texts.push(scripts[i].innerHTML !== "" ? scripts[i].innerHTML : scripts[i].text);
  }
  for (var j = 0; j < texts.length; j++) {
    /* Indirect eval: the reply's variables and functions become globals,
       as they would for a script element of the page. */
    (0, eval)(texts[j]);
  }
}

function new_request() {
  if (window.XMLHttpRequest) {
    var req = new XMLHttpRequest();
    if (req.overrideMimeType) req.overrideMimeType("text/xml");
    return req;
  }
  if (window.ActiveXObject) {
    try { return new ActiveXObject("Msxml2.XMLHTTP"); } catch (e1) { }
    try { return new ActiveXObject("Microsoft.XMLHTTP"); } catch (e2) { }
  }
  return null;
}

function do_ajax(ajax_url, elem_id, start_text, disp_progress, inprog_text, endfunc, failtext, failfunc) {
  var req = new_request();
  if (!req) {
    alert("Your browser does not support AJAX - please use a different browser.");
    return;
  }
  var elem = elem_id ? document.getElementById(elem_id) : null;
  var has_progress = ("onprogress" in req);
  if (start_text && elem) elem.innerHTML = start_text;
  req.onreadystatechange = function () {
    if (req.readyState == 3) {
      if (!elem) return;
      if (has_progress) {
        if (disp_progress) elem.innerHTML = req.responseText;
      } else if (inprog_text) {
        elem.innerHTML = inprog_text;
      }
    } else if (req.readyState == 4) {
      if (req.status == 200) {
        if (elem_id) insert_and_eval(elem_id, req.responseText);
        if (endfunc) endfunc(req, elem_id);
      } else {
        if (failtext && elem) elem.innerHTML = failtext + " : " + req.statusText;
        if (failfunc) failfunc(req, elem_id);
      }
    }
  };
  req.open("GET", ajax_url, true);
  /* A module that restarted answers nothing: give up rather than wait on. */
  try { req.timeout = AJAX_TIMEOUT_MS; } catch (e3) { }
  req.send(null);
}

function CheckLogined() {
  if (!sessionStorage.getItem(LOGIN_USER_ITEM) || !sessionStorage.getItem(LOGIN_TOKEN_ITEM)) {
    location.href = "../s2web/index.html";
  }
}

function SetCustomLogoTitle(SubTitle) {
  var dev_name = sessionStorage.getItem("dev_name");
  var logo_path = sessionStorage.getItem("logo_path");
  var title = document.getElementById("title");
  if (title) title.textContent = (dev_name === null ? "" : dev_name) + " " + SubTitle;
  var logo = document.getElementById("logo_path");
  if (logo && logo_path !== null) {
    var img = document.createElement("img");
    img.src = " " + logo_path;
    img.alt = "Logo";
    while (logo.firstChild) logo.removeChild(logo.firstChild);
    logo.appendChild(img);
  }
}

/* Helpers the pages share. */

function field_value(id) {
  return document.getElementById(id).value;
}

/* The configuration method is the part of the address after "#". */
function config_method() {
  var at = location.href.indexOf("#");
  return at < 0 ? "" : location.href.substring(at + 1);
}

/* "KEY:" value items joined by "/" and closed by "^", each value escaped. */
function form_items(pairs) {
  var items = [];
  for (var i = 0; i < pairs.length; i++) {
    items.push(pairs[i][0] + ":" + encodeURIComponent(pairs[i][1]));
  }
  return items.join("/") + "^";
}

function set_disabled(ids, disabled) {
  for (var i = 0; i < ids.length; i++) document.getElementById(ids[i]).disabled = disabled;
}

function show_rows(ids, shown) {
  for (var i = 0; i < ids.length; i++) document.getElementById(ids[i]).style.display = shown ? "" : "none";
}

/* The notice over a page whose request ends the site (join, WPS). */
function show_restart_notice() {
  document.getElementById("conndisp").innerHTML =
    "Device Started<br/>Web server and access point stopped<br/>See UART for further information";
  document.getElementById("dim").style.display = "block";
}

/* The network and security that the scan page put behind "#~#"; null when
   the address holds none (or a security value that is not a number, which
   would otherwise add items of its own to the request). */
function chosen_network() {
  var parts = location.href.split("#~#");
  if (parts.length < 3 || !/^[0-9]+$/.test(parts[2])) return null;
  try {
    return { ssid: decodeURIComponent(parts[1]), security: parts[2] };
  } catch (e) {
    return null;
  }
}

/* Shows the chosen network's name on a key page; false when there is none. */
function show_chosen_network() {
  var network = chosen_network();
  document.getElementById("network_name").textContent = network ? network.ssid : "No network chosen";
  return network !== null;
}

function join_chosen_network() {
  var network = chosen_network();
  if (!network) return;
  show_restart_notice();
  do_ajax("/connect?as0=" + encodeURIComponent(network.ssid) + "+^&at0=" + network.security +
          "+^&ap0=" + encodeURIComponent(field_value("key")), null);
}

/* Scan rows hand their values to do_conn; the name travels escaped. */
function go_to_key_page(page, ssid, sec) {
  document.location.href = page + "#~#" + encodeURIComponent(ssid) + "#~#" + sec + "#~#";
}
