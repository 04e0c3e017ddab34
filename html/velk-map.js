// The map of the viewer's side panel: a vehicle marker, the route driven so far in this
// playback over the whole route of the recording coloured by speed, and the functions the panel
// runs: MapMove(latitude, longitude) after each usable position, MapReset() when a new playback
// starts, MapRoute(points, unit) with the recording's whole route. It tells the panel two things,
// on its console: whether its tiles fail, and the moment of the route a click chose. Each page
// sets window.velkMapLabels (its language's texts and a start position) before loading this
// file.
//
// The tile address can be given as the page's "tiles" parameter
// (?tiles=http://127.0.0.1:PORT/{z}/{x}/{y}.png), so the map can be shown from a local server.
(function () {
    "use strict";

    var labels = window.velkMapLabels || {};
    var defaultTiles = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
    var zoom = 17;
    // A route of more points than this loses its oldest ones: a playback of many hours must not
    // grow the page without bound (at two positions a second this is over five hours).
    var longestRoute = 40000;

    function tileAddress() {
        var given = null;
        try {
            given = new URLSearchParams(window.location.search).get("tiles");
        } catch (e) {
            given = null;
        }
        if (given && /^https?:\/\//i.test(given) && given.indexOf("{z}") >= 0 &&
            given.indexOf("{x}") >= 0 && given.indexOf("{y}") >= 0) {
            return given;
        }
        return defaultTiles;
    }

    function usable(latitude, longitude) {
        return typeof latitude === "number" && typeof longitude === "number" &&
            isFinite(latitude) && isFinite(longitude) && Math.abs(latitude) <= 90 &&
            Math.abs(longitude) <= 180;
    }

    // Without the map library the page still answers the panel's calls; nothing moves.
    if (!window.L) {
        window.MapMove = function () {};
        window.MapReset = function () {};
        window.MapRoute = function () {};
        return;
    }

    var start = labels.start || [37.5665, 126.978];
    var map = L.map("map", {
        center: start,
        zoom: zoom,
        keyboard: false, // the viewer's keys belong to the viewer, not to the map
        zoomControl: false,
        attributionControl: false
    });
    L.control.zoom({
        position: "topright",
        zoomInTitle: labels.zoomIn || "Zoom in",
        zoomOutTitle: labels.zoomOut || "Zoom out"
    }).addTo(map);
    L.control.attribution({ prefix: false, position: "bottomright" }).addTo(map);
    var tiles = L.tileLayer(tileAddress(), {
        maxZoom: 19,
        attribution: labels.attribution || "&copy; OpenStreetMap contributors"
    }).addTo(map);

    // Tiles that cannot be had (no answer, HTTP errors) would leave an empty grey map. The panel
    // is told through the console, the page's only way out: "failing" when the tiles of a view
    // have all answered, some with an error, and no loaded tile lies in sight; "loading" when a
    // tile loads again. Each is said once per change.
    var tilesFailing = false;
    var tileErrors = 0;

    function tellTiles(failing) {
        if (failing === tilesFailing) return;
        tilesFailing = failing;
        console.info(failing ? "velk-map: tiles failing" : "velk-map: tiles loading");
    }

    function loadedTileInSight() {
        var container = map.getContainer();
        var sight = container.getBoundingClientRect();
        var loaded = container.querySelectorAll("img.leaflet-tile-loaded");
        for (var i = 0; i < loaded.length; i++) {
            var box = loaded[i].getBoundingClientRect();
            if (box.right > sight.left && box.left < sight.right && box.bottom > sight.top &&
                box.top < sight.bottom) {
                return true;
            }
        }
        return false;
    }

    tiles.on("loading", function () { tileErrors = 0; });
    tiles.on("tileerror", function () { tileErrors += 1; });
    tiles.on("tileload", function () { tellTiles(false); });
    tiles.on("load", function () {
        if (tileErrors > 0 && !loadedTileInSight()) tellTiles(true);
    });

    // The whole route lies under the route driven so far: each stretch in the colour of its
    // speed band, wide enough to be clicked.
    var wholeRoute = L.layerGroup().addTo(map);
    var wholePoints = []; // [latitude, longitude, speed, seconds]
    var speedBands = [ // upper bound in km/h, colour
        [10, "#7b3fa0"], [30, "#2c7fb8"], [50, "#31a354"], [80, "#e6b400"], [Infinity, "#f07818"]
    ];
    var kmhPerMph = 1.609344;
    var speedUnit = "km/h";
    var legend = null;

    function bandOf(speed) {
        var kmh = speedUnit === "mph" ? speed * kmhPerMph : speed;
        for (var i = 0; i < speedBands.length; i++) {
            if (kmh < speedBands[i][0]) return i;
        }
        return speedBands.length - 1;
    }

    function nearestPoint(clicked) {
        var at = map.latLngToLayerPoint(clicked);
        var best = -1;
        var bestDistance = Infinity;
        for (var i = 0; i < wholePoints.length; i++) {
            var p = map.latLngToLayerPoint(L.latLng(wholePoints[i][0], wholePoints[i][1]));
            var d = p.distanceTo(at);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return best;
    }

    function onRouteClick(event) {
        var i = nearestPoint(event.latlng);
        if (i < 0) return;
        console.info("velk-map: seek " + wholePoints[i][3].toFixed(3));
    }

    // The legend names the bands in the route's own unit.
    function showLegend() {
        if (legend) legend.remove();
        legend = L.control({ position: "bottomleft" });
        legend.onAdd = function () {
            var box = L.DomUtil.create("div", "velk-legend");
            var lower = 0;
            var html = "";
            for (var i = 0; i < speedBands.length; i++) {
                var upper = speedBands[i][0];
                var from = speedUnit === "mph" ? Math.round(lower / kmhPerMph) : lower;
                var text = isFinite(upper) ? "" + from : from + "+";
                html += "<span style=\"background:" + speedBands[i][1] + "\"></span>" + text + " ";
                lower = upper;
            }
            box.innerHTML = html + speedUnit;
            return box;
        };
        legend.addTo(map);
    }

    // points: [[latitude, longitude, speed, seconds], ...] in the recording's order; unit "km/h"
    // or "mph". An empty list takes the route away.
    window.MapRoute = function (points, unit) {
        wholeRoute.clearLayers();
        wholePoints = [];
        speedUnit = unit === "mph" ? "mph" : "km/h";
        if (!Array.isArray(points)) points = [];
        for (var i = 0; i < points.length; i++) {
            var p = points[i];
            if (Array.isArray(p) && usable(p[0], p[1]) && typeof p[2] === "number" &&
                typeof p[3] === "number" && isFinite(p[3])) {
                wholePoints.push(p);
            }
        }
        if (wholePoints.length === 0) {
            if (legend) legend.remove();
            legend = null;
            return;
        }
        // One polyline a stretch of one band; neighbouring stretches share their joining point.
        var stretch = [];
        var band = bandOf(wholePoints[0][2]);
        var flush = function (b) {
            if (stretch.length < 2) return;
            L.polyline(stretch, { color: speedBands[b][1], weight: 7, opacity: 0.75 })
                .on("click", onRouteClick).addTo(wholeRoute);
        };
        for (var j = 0; j < wholePoints.length; j++) {
            var here = [wholePoints[j][0], wholePoints[j][1]];
            var b = bandOf(wholePoints[j][2]);
            if (b !== band) {
                stretch.push(here);
                flush(band);
                stretch = [here];
                band = b;
            } else {
                stretch.push(here);
            }
        }
        if (stretch.length === 1) stretch.push(stretch[0]);
        flush(band);
        showLegend();
        // The whole route in sight, no closer than the map's usual zoom; the vehicle, once it
        // moves, is followed at this zoom.
        var bounds = L.latLngBounds(wholePoints.map(function (q) { return [q[0], q[1]]; }));
        map.fitBounds(bounds, { padding: [16, 16], maxZoom: zoom, animate: false });
        route.bringToFront();
    };

    // Where the route point at index lies in the map's box, with its moment; for the viewer's
    // tests and for support.
    window.MapRoutePoint = function (index) {
        var p = wholePoints[index];
        if (!p) return null;
        var at = map.latLngToContainerPoint(L.latLng(p[0], p[1]));
        return { x: at.x, y: at.y, seconds: p[3] };
    };

    var route = L.polyline([], { color: "#e0301e", weight: 3, opacity: 0.9, interactive: false })
        .addTo(map);
    var vehicle = null;
    var moves = 0;

    window.MapMove = function (latitude, longitude) {
        if (!usable(latitude, longitude)) return;
        var here = L.latLng(latitude, longitude);
        if (!vehicle) {
            vehicle = L.marker(here, { title: labels.vehicle || "Vehicle", keyboard: false })
                .addTo(map);
            map.setView(here, map.getZoom(), { animate: false });
        } else {
            vehicle.setLatLng(here);
            map.panTo(here, { animate: true, duration: 0.4 });
        }
        var points = route.getLatLngs();
        if (points.length >= longestRoute) points.splice(0, points.length - longestRoute + 1);
        points.push(here);
        route.setLatLngs(points);
        moves += 1;
    };

    window.MapReset = function () {
        route.setLatLngs([]);
    };

    // What the page shows, for the viewer's tests and for support.
    window.MapState = function () {
        var at = vehicle ? vehicle.getLatLng() : null;
        return {
            moves: moves,
            routePoints: route.getLatLngs().length,
            wholeRoutePoints: wholePoints.length,
            vehicle: at ? [at.lat, at.lng] : null,
            centre: [map.getCenter().lat, map.getCenter().lng],
            tiles: tileAddress(),
            tilesFailing: tilesFailing
        };
    };
})();
