1 0 if p(v100^a) then 'A=',if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',&uf('G0,',v100^a)),'|') then &uf('+961*2#',&uf('G0,',v100^a)) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',&uf('G0,',v100^a)),'|') then &uf('+961*1#',&uf('G0,',v100^a)) else &uf('G0,',v100^a) fi fi fi
2 0 (if p(v700^a) then 'A=',if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',&uf('G0,',v700^a)),'|') then &uf('+961*2#',&uf('G0,',v700^a)) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',&uf('G0,',v700^a)),'|') then &uf('+961*1#',&uf('G0,',v700^a)) else &uf('G0,',v700^a) fi fi,% fi)
3 0 if p(v245^a) then 'T=',if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v245^a),'|') then &uf('+961*2#',v245^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v245^a),'|') then &uf('+961*1#',v245^a) else v245^a fi fi fi
4 8 '/K=/',v245^a,' ',v245^b,' ',(v653^a,' '),(v650^a,' ')
5 0 (if p(v650^a) then 'S=',if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v650^a),'|') then &uf('+961*2#',v650^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v650^a),'|') then &uf('+961*1#',v650^a) else v650^a fi fi,% fi)
6 0 (if p(v653^a) then 'KW=',v653^a,% fi)
7 0 (if p(v20^a) then 'B=',&uf('G0 ',v20^a),% fi)
8 0 if s(if val(v8*7.4) >= 1000 then v8*7.4 else &uf('+960.4#',&uf('G1#',v260^c,v264^c)) fi) <> '' then 'G=',if val(v8*7.4) >= 1000 then v8*7.4 else &uf('+960.4#',&uf('G1#',v260^c,v264^c)) fi fi
9 0 (if p(v260^b) then 'P=',if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v260^b),'|') then &uf('+961*2#',v260^b) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v260^b),'|') then &uf('+961*1#',v260^b) else v260^b fi fi,% fi),(if p(v264^b) then 'P=',if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v264^b),'|') then &uf('+961*2#',v264^b) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v264^b),'|') then &uf('+961*1#',v264^b) else v264^b fi fi,% fi)
11 0 if v8*35.1 <> ' ' and v8*35.1 <> '' then 'J=',v8*35.3 fi
12 8 '/A=/',&uf('GC,',v100^a),' ',(if p(v700^a) then &uf('GC,',v700^a),' ' fi)
210 8 '/K=/',(v260^b,' '),(v264^b,' ')
211 0 if s(if val(v8*7.4) >= 1000 then v8*7.4 else &uf('+960.4#',&uf('G1#',v260^c,v264^c)) fi) <> '' then 'K=',if val(v8*7.4) >= 1000 then v8*7.4 else &uf('+960.4#',&uf('G1#',v260^c,v264^c)) fi fi
100 8 '/K=/',v100^a
700 8 '/K=/',(v700^a,' ')
